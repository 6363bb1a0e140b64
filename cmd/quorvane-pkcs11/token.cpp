/*
 * Finds one PKCS#11 token by URI, then either signs with an Ed25519 key on it or makes a new key
 * pair there. open comes first, picking the module, slot and session that the later calls share,
 * and login follows when open returns true. Signing goes through key, which fixes the private key
 * handle, and then sign. Making a pair goes through generate, which leaves the pair pending and
 * the old keys in place, and then commit, which keeps the one and deletes the other. Failures
 * leave as a thrown Failure, and the destructor undoes whatever was reached.
 */
#include "token.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pin_file.hpp"
#include "protocol.hpp"

namespace quorvane::pkcs11 {

namespace {

[[noreturn]] void failWith(std::string text) {
  throw Failure{std::string(kFailShown), std::move(text)};
}

// The Ed25519 curve in CKA_EC_PARAMS: its object identifier (1.3.101.112)
// or, as some modules write it, the printable string "edwards25519".
constexpr unsigned char kEd25519Oid[] = {0x06, 0x03, 0x2b, 0x65, 0x70};
// A PrintableString tag, the length 0x0c = 12, then the 12 letters. The literal is split because
// "e" and "d" are hex digits and would otherwise be read as part of the \x0c escape.
constexpr std::string_view kEd25519Name =
    "\x13\x0c"
    "edwards25519";

// The length is explicit, so zero bytes inside the data are kept.
std::string bytes(const void* p, std::size_t n) { return {static_cast<const char*>(p), n}; }

// p11-kit hands out strings from malloc.
struct FreeC {
  void operator()(char* p) const noexcept { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};
using CString = std::unique_ptr<char, FreeC>;

// Token fields have a fixed width and are padded with blanks, without a NUL: a 32-byte label of
// "work" and 28 blanks gives "work". A failed allocation gives an empty string.
std::string spaceTrimmed(const unsigned char* text, std::size_t size) {
  const CString s(p11_kit_space_strdup(text, size));
  return s ? s.get() : "";
}

// PKCS#11 takes every buffer as non-const, also those it only reads.
template <class T>
T* writable(const T* p) {
  // Holds only for buffers the callee leaves unwritten; here those are the PIN and the message to
  // sign.
  return const_cast<T*>(p);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

std::string p11Message(std::string_view fallback) {
  const char* m = p11_kit_message();
  return m && *m ? m : std::string(fallback);
}

// A token that went away answers in one of these ways, whichever the call.
bool removed(CK_RV rv) {
  return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT ||
         rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED ||
         rv == CKR_TOKEN_NOT_RECOGNIZED;
}

// The PIN a pin-source names: a file ("file:" URI or a path), its first line.
std::string pinFromSource(const std::string& source) {
  std::string path = source;
  if (path.rfind("file://", 0) == 0) {
    path.erase(0, 7);
  } else if (path.rfind("file:", 0) == 0) {
    path.erase(0, 5);
  }
  return readPinFile(path, source);
}

// The name of a PIN attribute of uri (pin-value, pin-source) whose value
// holds a NUL byte, written %00; empty when none does. p11-kit hands such a
// value out as a C string, cut short at the NUL: a PIN cut short would
// spend one of the token's tries, a path cut short would name another file.
std::string_view pinAttributeWithNul(std::string_view uri) {
  // Works on the raw URI text, cutting at each ";", "?" or "&". "pkcs11:token=a?pin-value=12%0034"
  // yields "token=a" and then "pin-value=12%0034", so the result is "pin-value". The result is a
  // view into uri and lives no longer than it; it names the attribute but leaves out the value, so
  // a message can show it.
  if (uri.starts_with("pkcs11:")) uri.remove_prefix(7);
  while (!uri.empty()) {
    const std::size_t end = uri.find_first_of(";?&");
    const std::string_view attribute = uri.substr(0, end);
    const std::size_t eq = attribute.find('=');
    if (eq != std::string_view::npos && isPinAttribute(attribute) &&
        attribute.find("%00", eq) != std::string_view::npos) {
      return attribute.substr(0, eq);
    }
    if (end == std::string_view::npos) break;
    uri.remove_prefix(end + 1);
  }
  return {};
}

// Wipes a PIN however its scope is left: a refused login throws.
class WipedPin {
 public:
  // Keeps a reference, so the string must be declared before this object: it is then destroyed
  // after the wipe.
  explicit WipedPin(std::string& pin) : pin_(pin) {}
  ~WipedPin() { Message::wipe(pin_); }
  WipedPin(const WipedPin&) = delete;
  WipedPin& operator=(const WipedPin&) = delete;

 private:
  std::string& pin_;
};

}  // namespace

// The order matters: objects can be destroyed only while the session is open, and the session
// closed only while its module is loaded, since module_ points to one of the modules released
// below. Return values are ignored, as nothing more can be done here.
Token::~Token() {
  if (module_ && session_ != CK_INVALID_HANDLE) {
    // A pair generated but never committed goes again: no half key stays behind.
    for (CK_OBJECT_HANDLE o : pending_) f()->C_DestroyObject(session_, o);
    f()->C_CloseSession(session_);
  }
  Message::wipe(pin_);
  if (loaded_) {
    p11_kit_module_finalize(loaded_);
    p11_kit_module_release(loaded_);
  }
  if (configured_) p11_kit_modules_finalize_and_release(configured_);
  if (uri_) p11_kit_uri_free(uri_);
}

// Removal is tested first, so a token pulled out mid-call gives the same message whichever step
// noticed it.
void Token::fail(std::string_view what, CK_RV rv) {
  if (removed(rv)) failWith("token " + label_ + " was removed");
  failWith(std::string(what) + ": " + p11_kit_strerror(rv));
}

// Returns true only when the token requires a login and neither the URI nor the token itself
// supplies the PIN; the caller must then call login. A PIN value in the URI goes before a PIN
// source, and both go before the token's own PIN pad.
bool Token::open(const std::string& uri, std::string_view purpose) {
  purpose_ = purpose;
  shown_ = shownUri(uri);
  uri_ = p11_kit_uri_new();
  if (!uri_) failWith("out of memory");
  // Checked on the raw text, because the parsed value no longer shows that it was cut short.
  if (const std::string_view name = pinAttributeWithNul(uri); !name.empty()) {
    failWith("the URI's " + std::string(name) + " holds a NUL byte");
  }
  const int parsed = p11_kit_uri_parse(uri.c_str(), P11_KIT_URI_FOR_ANY, uri_);
  if (parsed != P11_KIT_URI_OK) {
    failWith("invalid PKCS#11 URI " + shown_ + ": " + p11_kit_uri_message(parsed));
  }

  std::vector<CK_FUNCTION_LIST*> modules;
  if (const char* path = p11_kit_uri_get_module_path(uri_)) {
    loaded_ = p11_kit_module_load(path, 0);
    if (!loaded_) {
      failWith(std::string("cannot load PKCS#11 module ") + path + ": " +
               p11Message("not found or not loadable"));
    }
    if (CK_RV rv = p11_kit_module_initialize(loaded_); rv != CKR_OK) {
      // Released and cleared here, so that the destructor does not finalize a module that was
      // never initialised.
      p11_kit_module_release(loaded_);
      loaded_ = nullptr;
      failWith(std::string("cannot initialise PKCS#11 module ") + path + ": " +
               p11_kit_strerror(rv));
    }
    modules.push_back(loaded_);
  } else {
    configured_ = p11_kit_modules_load_and_initialize(0);
    if (!configured_) {
      failWith("cannot load the configured PKCS#11 modules: " + p11Message("p11-kit failed"));
    }
    const char* name = p11_kit_uri_get_module_name(uri_);
    // The array ends with a null pointer. Without a module name in the URI, every configured
    // module is a candidate.
    for (CK_FUNCTION_LIST** m = configured_; *m; ++m) {
      if (name) {
        const CString own(p11_kit_module_get_name(*m));
        if (!own || std::strcmp(own.get(), name) != 0) continue;
      }
      modules.push_back(*m);
    }
    if (modules.empty()) {
      failWith(name ? std::string("no PKCS#11 module named ") + name + " is configured"
                    : "no PKCS#11 module is configured: name one with module-path in the URI");
    }
  }

  // Every initialised token of every module the URI allows, narrowed by the URI.
  const CK_SLOT_ID wantedSlot = p11_kit_uri_get_slot_id(uri_);
  // Counted across all modules, so a token that two modules both present counts twice and is
  // refused as ambiguous.
  int matches = 0;
  for (CK_FUNCTION_LIST* m : modules) {
    CK_INFO info{};
    // A module or slot that answers with an error is passed over, so one broken module does not
    // hide a token in another.
    if (m->C_GetInfo(&info) != CKR_OK || !p11_kit_uri_match_module_info(uri_, &info)) continue;
    CK_ULONG count = 0;
    // The first call asks only for the number of slots, the second fills the list. The count is
    // set again by the second call, hence the resize to what was really written.
    if (m->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
    std::vector<CK_SLOT_ID> slots(count);
    if (m->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
    slots.resize(count);
    for (CK_SLOT_ID slot : slots) {
      // The value -1 means that the URI gives no slot ID.
      if (wantedSlot != static_cast<CK_SLOT_ID>(-1) && slot != wantedSlot) continue;
      CK_SLOT_INFO si{};
      CK_TOKEN_INFO ti{};
      if (m->C_GetSlotInfo(slot, &si) != CKR_OK || !p11_kit_uri_match_slot_info(uri_, &si))
        continue;
      if (m->C_GetTokenInfo(slot, &ti) != CKR_OK || !(ti.flags & CKF_TOKEN_INITIALIZED)) continue;
      if (!p11_kit_uri_match_token_info(uri_, &ti)) continue;
      // The first match is kept, but the loop goes on, so that a second one is noticed.
      if (++matches == 1) {
        module_ = m;
        slot_ = slot;
        label_ = spaceTrimmed(ti.label, sizeof ti.label);
      }
    }
  }
  if (matches == 0) failWith("no token matches " + shown_);
  if (matches > 1) failWith("more than one token matches " + shown_ + ": name one with token=");

  // PKCS#11 demands the serial flag for every session. Creating and destroying token objects also
  // needs a read-write session, which signing does without.
  CK_FLAGS flags = CKF_SERIAL_SESSION;
  if (purpose_ == "generate") flags |= CKF_RW_SESSION;
  if (CK_RV rv = f()->C_OpenSession(slot_, flags, nullptr, nullptr, &session_); rv != CKR_OK) {
    // Keeps the destructor from using a session that was never opened.
    session_ = CK_INVALID_HANDLE;
    fail("cannot open a session with token " + label_, rv);
  }

  CK_TOKEN_INFO ti{};
  if (CK_RV rv = f()->C_GetTokenInfo(slot_, &ti); rv != CKR_OK) fail("token " + label_, rv);
  if (!(ti.flags & CKF_LOGIN_REQUIRED)) return false;
  if (const char* value = p11_kit_uri_get_pin_value(uri_)) {
    // strlen gives the full length, since a value with a NUL byte was refused above.
    loginWith(value, std::strlen(value));
    return false;
  }
  if (const char* source = p11_kit_uri_get_pin_source(uri_)) {
    std::string pin = pinFromSource(source);
    const WipedPin wiped(pin);
    loginWith(pin.data(), pin.size());
    return false;
  }
  // A PIN pad or other path of the token's own: no PIN passes through here.
  if (ti.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
    // A null PIN tells the module to use the token's own way of asking.
    loginWith(nullptr, 0);
    return false;
  }
  return true;
}

void Token::login(std::string_view pin) { loginWith(pin.data(), pin.size()); }

// A null pin stands for the token's own PIN entry, and then nothing is stored in pin_. Otherwise a
// PIN that worked is kept, until key finds out whether signing needs it again.
void Token::loginWith(const char* pin, std::size_t size) {
  // No token's PIN holds one: it would be some other PIN, and spend a try.
  if (pin && std::memchr(pin, '\0', size) != nullptr) failWith("the PIN holds a NUL byte");
  CK_RV rv =
      f()->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(writable(pin)), size);
  // A user already logged in counts as success, since the session can then use the private
  // objects.
  if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
    loggedIn_ = true;
    if (pin) pin_.assign(pin, size);
    return;
  }
  if (rv == CKR_PIN_INCORRECT) {
    // PKCS#11 tells no number of tries, only whether few or one remain.
    std::string tries;
    CK_TOKEN_INFO ti{};
    // Asked after the refusal, so the flags already count the try just spent. The gravest state is
    // tested first, as a token may set several of these flags at once. If the query fails, the
    // message just leaves the tries out.
    if (f()->C_GetTokenInfo(slot_, &ti) == CKR_OK) {
      if (ti.flags & CKF_USER_PIN_LOCKED) {
        tries = "; the PIN is now locked";
      } else if (ti.flags & CKF_USER_PIN_FINAL_TRY) {
        tries = "; one try left before the PIN locks";
      } else if (ti.flags & CKF_USER_PIN_COUNT_LOW) {
        tries = "; few tries left before the PIN locks";
      }
    }
    failWith("wrong PIN for token " + label_ + tries);
  }
  if (rv == CKR_PIN_LOCKED) failWith("the PIN of token " + label_ + " is locked");
  fail("cannot log in to token " + label_, rv);
}

// The entries point into uri_ and at *cls, so both must outlive the template. A URI with neither
// label nor ID restricts the search by class alone.
std::vector<CK_ATTRIBUTE> Token::uriTemplate(CK_OBJECT_CLASS* cls) {
  std::vector<CK_ATTRIBUTE> t;
  for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID}) {
    if (CK_ATTRIBUTE* a = p11_kit_uri_get_attribute(uri_, type)) t.push_back(*a);
  }
  if (cls) t.push_back({CKA_CLASS, cls, sizeof *cls});
  return t;
}

// Collects handles in batches of 16 until an empty batch: 20 matches come as 16, 4 and 0. An empty
// result is no error here; the callers decide what it means.
std::vector<CK_OBJECT_HANDLE> Token::find(std::vector<CK_ATTRIBUTE> tmpl) {
  CK_RV rv = f()->C_FindObjectsInit(session_, tmpl.data(), tmpl.size());
  if (rv != CKR_OK) fail("cannot search token " + label_, rv);
  std::vector<CK_OBJECT_HANDLE> found;
  for (;;) {
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG n = 0;
    rv = f()->C_FindObjects(session_, batch, 16, &n);
    if (rv != CKR_OK) {
      // A session holds one active search at a time, so it is ended on the failure path too.
      f()->C_FindObjectsFinal(session_);
      fail("cannot search token " + label_, rv);
    }
    if (n == 0) break;
    found.insert(found.end(), batch, batch + n);
  }
  f()->C_FindObjectsFinal(session_);
  return found;
}

// Reads in two calls, the first with a null buffer to learn the length, the second for the bytes.
// An attribute that is absent or withheld gives an empty string, or a failure if required.
std::string Token::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, bool required) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  CK_RV rv = f()->C_GetAttributeValue(session_, object, &a, 1);
  if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
      a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
    if (required) failWith("the key " + shown_ + " on token " + label_ + " is not an Ed25519 key");
    return {};
  }
  if (rv != CKR_OK) fail("cannot read the key " + shown_ + " on token " + label_, rv);
  std::string value(a.ulValueLen, '\0');
  a.pValue = value.data();
  rv = f()->C_GetAttributeValue(session_, object, &a, 1);
  if (rv != CKR_OK) fail("cannot read the key " + shown_ + " on token " + label_, rv);
  // The second call sets the length again, so the string is cut to what was written.
  value.resize(a.ulValueLen);
  return value;
}

void Token::requireEd25519(CK_OBJECT_HANDLE object) {
  const std::string type = attribute(object, CKA_KEY_TYPE, true);
  CK_KEY_TYPE kt = 0;
  // A value of another size leaves kt at 0, which is not CKK_EC_EDWARDS, so the key is refused
  // below.
  if (type.size() == sizeof kt) std::memcpy(&kt, type.data(), sizeof kt);
  // Ed448 shares the key type; its parameters tell it apart.
  const std::string params = attribute(object, CKA_EC_PARAMS, false);
  // Missing parameters are accepted; the key type alone then decides.
  const bool ed25519Params =
      params.empty() || params == bytes(kEd25519Oid, sizeof kEd25519Oid) || params == kEd25519Name;
  if (kt != CKK_EC_EDWARDS || !ed25519Params) {
    failWith("the key " + shown_ + " on token " + label_ + " is not an Ed25519 key");
  }
}

std::array<std::uint8_t, 32> Token::publicKeyOf(CK_OBJECT_HANDLE publicKey) {
  requireEd25519(publicKey);
  // A DER OCTET STRING around the 32 key bytes; a few modules give them bare.
  const std::string point = attribute(publicKey, CKA_EC_POINT, true);
  std::string_view raw = point;
  // The wrapped form is 34 bytes: tag 0x04, length 0x20 = 32, then the key. The size test keeps a
  // bare 32-byte key that happens to begin with 04 20 whole.
  if (raw.size() == 34 && raw[0] == 0x04 && raw[1] == 0x20) raw.remove_prefix(2);
  if (raw.size() != 32) {
    failWith("the key " + shown_ + " on token " + label_ + " is not an Ed25519 key");
  }
  std::array<std::uint8_t, 32> out{};
  std::memcpy(out.data(), raw.data(), 32);
  return out;
}

// Must run after any login and before sign, as it sets private_ and alwaysAuthenticate_. Exactly
// one private key may match the URI, and exactly one public key must belong to it.
KeyInfo Token::key() {
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  std::vector<CK_OBJECT_HANDLE> keys = find(uriTemplate(&privateClass));
  if (keys.empty()) failWith("no secret key matches " + shown_ + " on token " + label_);
  if (keys.size() > 1) {
    failWith("more than one key matches " + shown_ + " on token " + label_ +
             ": name one with object= or id=");
  }
  private_ = keys[0];
  requireEd25519(private_);

  // Its public half: the public key object of the same ID, or of the same
  // label where the pair has no ID.
  KeyInfo k;
  k.id = attribute(private_, CKA_ID, false);
  std::string label = attribute(private_, CKA_LABEL, false);
  std::vector<CK_ATTRIBUTE> t{{CKA_CLASS, &publicClass, sizeof publicClass}};
  // The ID and label come from the private key found, not from the URI, so a URI naming only a
  // label still finds the public half by ID.
  if (!k.id.empty()) {
    t.push_back({CKA_ID, k.id.data(), k.id.size()});
  } else {
    t.push_back({CKA_LABEL, label.data(), label.size()});
  }
  std::vector<CK_OBJECT_HANDLE> pubs = find(t);
  if (pubs.size() != 1) {
    failWith("no single public key beside the secret key " + shown_ + " on token " + label_);
  }
  k.publicKey = publicKeyOf(pubs[0]);

  const std::string always = attribute(private_, CKA_ALWAYS_AUTHENTICATE, false);
  alwaysAuthenticate_ = always.size() == sizeof(CK_BBOOL) && always[0] != 0;
  // The PIN is wiped as soon as it is known that sign will not need it again.
  if (!alwaysAuthenticate_) Message::wipe(pin_);
  return k;
}

// Needs the private key that key chose. The message goes to the token whole, in a single C_Sign
// call.
std::array<std::uint8_t, 64> Token::sign(std::span<const std::uint8_t> message) {
  if (private_ == CK_INVALID_HANDLE) failWith("no key chosen");
  CK_MECHANISM mech{CKM_EDDSA, nullptr, 0};  // pure Ed25519: no prehash, no context
  CK_RV rv = f()->C_SignInit(session_, &mech, private_);
  if (rv != CKR_OK) fail("token " + label_ + " refused to sign", rv);
  // Such a key wants its own login for each signature, and PKCS#11 places it between C_SignInit
  // and C_Sign.
  if (alwaysAuthenticate_) {
    rv = f()->C_Login(session_, CKU_CONTEXT_SPECIFIC,
                      reinterpret_cast<CK_UTF8CHAR_PTR>(pin_.data()), pin_.size());
    if (rv != CKR_OK) fail("token " + label_ + " refused the PIN for signing", rv);
  }
  std::array<std::uint8_t, 64> sig{};
  // Goes in as the room in the buffer and comes back as the length written, which must still be
  // 64.
  CK_ULONG size = sig.size();
  rv = f()->C_Sign(session_, writable(message.data()), message.size(), sig.data(), &size);
  if (rv != CKR_OK) fail("token " + label_ + " refused to sign", rv);
  if (size != sig.size()) failWith("token " + label_ + " gave a signature that is not Ed25519");
  return sig;
}

// Makes the pair but leaves it provisional: until commit succeeds in setting the ID, the
// destructor removes it again. Returns the public key, from which the caller can work out the ID
// to commit.
std::array<std::uint8_t, 32> Token::generate(bool force) {
  CK_ATTRIBUTE* labelAttr = p11_kit_uri_get_attribute(uri_, CKA_LABEL);
  if (!labelAttr || labelAttr->ulValueLen == 0) {
    failWith("the URI " + shown_ + " names no object: add object=LABEL for the new key");
  }
  // The attribute value carries a length and need not end in a NUL.
  std::string label(static_cast<const char*>(labelAttr->pValue), labelAttr->ulValueLen);

  // Any object of that label counts as taken; -f replaces the keys among them.
  std::vector<CK_ATTRIBUTE> byLabel{{CKA_LABEL, label.data(), label.size()}};
  if (!find(byLabel).empty()) {
    if (!force) throw Failure{std::string(kFailExists), ""};
    // Collected before the new pair exists, since that pair gets the same label and would be found
    // as well. Nothing is deleted until commit.
    for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
      std::vector<CK_ATTRIBUTE> t = byLabel;
      t.push_back({CKA_CLASS, &cls, sizeof cls});
      for (CK_OBJECT_HANDLE o : find(t)) replaced_.push_back(o);
    }
  }

  // The templates below hold pointers to these locals, which must live until C_GenerateKeyPair
  // returns.
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_KEY_TYPE kt = CKK_EC_EDWARDS;
  std::string params = bytes(kEd25519Oid, sizeof kEd25519Oid);
  CK_ATTRIBUTE pub[] = {
      {CKA_TOKEN, &yes, sizeof yes},           {CKA_PRIVATE, &no, sizeof no},
      {CKA_VERIFY, &yes, sizeof yes},          {CKA_KEY_TYPE, &kt, sizeof kt},
      {CKA_LABEL, label.data(), label.size()}, {CKA_EC_PARAMS, params.data(), params.size()},
  };
  // The private key is made sensitive and not extractable, so its value cannot be read out of the
  // token in plain form.
  CK_ATTRIBUTE priv[] = {
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SIGN, &yes, sizeof yes},
      {CKA_SENSITIVE, &yes, sizeof yes},
      {CKA_EXTRACTABLE, &no, sizeof no},
      {CKA_KEY_TYPE, &kt, sizeof kt},
      {CKA_LABEL, label.data(), label.size()},
  };
  CK_MECHANISM mech{CKM_EC_EDWARDS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pubKey = CK_INVALID_HANDLE, privKey = CK_INVALID_HANDLE;
  CK_RV rv = f()->C_GenerateKeyPair(session_, &mech, pub, std::size(pub), priv, std::size(priv),
                                    &pubKey, &privKey);
  if (rv == CKR_MECHANISM_INVALID) failWith("token " + label_ + " cannot make Ed25519 keys");
  if (rv != CKR_OK) fail("token " + label_ + " could not make the key pair", rv);
  // Recorded before the public key is read, so that a failure there still removes the pair.
  pending_ = {pubKey, privKey};
  return publicKeyOf(pubKey);
}

// Gives both halves the same ID, by which key later finds the public one, and only then deletes
// the keys being replaced.
void Token::commit(std::string_view id) {
  if (pending_.empty()) failWith("no key pair to commit");
  std::string value(id);
  CK_ATTRIBUTE a{CKA_ID, value.data(), value.size()};
  for (CK_OBJECT_HANDLE o : pending_) {
    if (CK_RV rv = f()->C_SetAttributeValue(session_, o, &a, 1); rv != CKR_OK) {
      fail("token " + label_ + " refused the key ID", rv);  // the destructor drops the pair
    }
  }
  // From here the new pair stays, even if removing an old key fails below; otherwise the
  // destructor could leave the token with neither.
  pending_.clear();
  for (CK_OBJECT_HANDLE o : replaced_) {
    if (CK_RV rv = f()->C_DestroyObject(session_, o); rv != CKR_OK) {
      fail("the new key is on token " + label_ + ", but the old one could not be removed", rv);
    }
  }
  replaced_.clear();
}

}  // namespace quorvane::pkcs11
