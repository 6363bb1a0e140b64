// The C interface's public keys: parsed from their string or file form,
// and given back as key ID, string and file text.
#include "capi.hpp"

using namespace quorvane;
using namespace quorvane::capi;

extern "C" {

// Parses into a local PublicKey first and makes the handle only once that succeeded, so *key is
// either a complete handle or null. makeHandle throws when it gets no memory, which guarded turns
// into QUORVANE_ERROR_NO_MEMORY.
quorvane_status quorvane_public_key_from_string(const char* text, size_t length,
                                                quorvane_public_key** key) {
  clear(key);
  return guarded([&] {
    if (key == nullptr || !validBytes(text, length)) {
      return invalidArgument("quorvane: public key: no text or no place for the key");
    }
    PublicKey parsed;
    if (Status st = parsed.UnmarshalText(bytesOf(text, length)); !st) {
      return fail(st.error(), QUORVANE_ERROR_MALFORMED_INPUT);
    }
    *key = makeHandle<quorvane_public_key>(quorvane_public_key{parsed});
    return succeed();
  });
}

quorvane_status quorvane_public_key_from_file(const char* path, quorvane_public_key** key) {
  clear(key);
  return guarded([&] {
    if (key == nullptr || path == nullptr) {
      return invalidArgument("quorvane: public key: no path or no place for the key");
    }
    Result<PublicKey> parsed = PublicKeyFromFile(path);
    // The fallback applies only to an error with neither a kind nor a telling system error number;
    // a failed system call keeps its own status.
    if (!parsed) return fail(parsed.error(), QUORVANE_ERROR_MALFORMED_INPUT);
    *key = makeHandle<quorvane_public_key>(quorvane_public_key{*parsed});
    return succeed();
  });
}

// key must be null or a handle from this interface, because handle() reads the header in front of
// it. A secret key's handle has another kind and is refused. On failure *keyId keeps its old
// value.
quorvane_status quorvane_public_key_id(const quorvane_public_key* key, uint64_t* keyId) {
  const quorvane_public_key* k = handle(key);
  if (k == nullptr || keyId == nullptr) return invalidArgument("quorvane: public key ID: no key");
  *keyId = k->key.ID();
  return succeed();
}

quorvane_status quorvane_public_key_string(const quorvane_public_key* key, char** text) {
  clear(text);
  return guarded([&] {
    const quorvane_public_key* k = handle(key);
    if (k == nullptr || text == nullptr) return invalidArgument("quorvane: public key string: no key");
    *text = copyOut(k->key.String());
    return succeed();
  });
}

quorvane_status quorvane_public_key_text(const quorvane_public_key* key, char** text,
                                         size_t* length) {
  clear(text);
  return guarded([&] {
    const quorvane_public_key* k = handle(key);
    if (k == nullptr || text == nullptr) return invalidArgument("quorvane: public key text: no key");
    Result<std::string> t = k->key.MarshalText();
    if (!t) return fail(t.error(), QUORVANE_ERROR_OTHER);
    *text = copyOut(*t);
    // Written after copyOut, so a failed call leaves *length alone. It leaves out the terminating
    // NUL: a text of 100 bytes reports 100.
    if (length != nullptr) *length = t->size();
    return succeed();
  });
}

}  // extern "C"
