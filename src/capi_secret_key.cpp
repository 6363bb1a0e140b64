// The C interface's secret keys: opened from their text or file with or
// without a password, rendered back, and made new.
#include <utility>

#include "capi.hpp"
#include "quorvane/secret.hpp"
#include "quorvane/stream.hpp"
#include "read.hpp"

using namespace quorvane;
using namespace quorvane::capi;

namespace {

// Opens a decoded secret key text. Without a password only the unencrypted
// form opens; an encrypted one is refused as a wrong password is, since
// that is what the caller has to supply.
quorvane_status openKey(std::string_view text, const char* password, size_t passwordLength,
                        quorvane_secret_key** key) {
  const SecretKeyText decoded = SecretKeyText::Decode(text);
  if (decoded.IsEncrypted()) {
    // The pointer, not the length, tells whether a password was given: null means none, while a
    // non-null pointer with length 0 is an empty password and is tried.
    if (password == nullptr) {
      return fail(QUORVANE_ERROR_WRONG_PASSWORD, "quorvane: private key is encrypted");
    }
    Result<PrivateKey> k = decoded.Decrypt(bytesOf(password, passwordLength));
    // A decryption error with no kind or system error number of its own counts as a wrong
    // password; a lack of memory is still reported as such.
    if (!k) return fail(k.error(), QUORVANE_ERROR_WRONG_PASSWORD);
    *key = makeHandle<quorvane_secret_key>(quorvane_secret_key{std::move(k).value()});
    return succeed();
  }
  // An unencrypted key opens whether or not a password came with it; the password is not looked at
  // here.
  Result<PrivateKey> k = decoded.Unmarshal();
  if (!k) return fail(k.error(), QUORVANE_ERROR_MALFORMED_INPUT);
  *key = makeHandle<quorvane_secret_key>(quorvane_secret_key{std::move(k).value()});
  return succeed();
}

}  // namespace

extern "C" {

quorvane_status quorvane_secret_key_from_text(const char* text, size_t length, const char* password,
                                              size_t passwordLength, quorvane_secret_key** key) {
  clear(key);
  return guarded([&] {
    // A null password passes only with length 0, the form openKey takes as no password; null with
    // length 8 is refused.
    if (key == nullptr || !validBytes(text, length) || !validBytes(password, passwordLength)) {
      return invalidArgument("quorvane: secret key: no text, no password bytes or no place for the key");
    }
    return openKey(bytesOf(text, length), password, passwordLength, key);
  });
}

quorvane_status quorvane_secret_key_from_file(const char* path, const char* password,
                                              size_t passwordLength, quorvane_secret_key** key) {
  clear(key);
  return guarded([&] {
    if (key == nullptr || path == nullptr || !validBytes(password, passwordLength)) {
      return invalidArgument("quorvane: secret key: no path, no password bytes or no place for the key");
    }
    Result<SecretBytes> text = readSecretFile(path);
    // Only reading can fail here, hence the I/O fallback; what is wrong with the contents is
    // judged by openKey with its own fallbacks.
    if (!text) return fail(text.error(), QUORVANE_ERROR_IO);
    // openKey works on a view, so text has to outlive the call.
    return openKey(AsText(*text), password, passwordLength, key);
  });
}

quorvane_status quorvane_secret_key_id(const quorvane_secret_key* key, uint64_t* keyId) {
  const quorvane_secret_key* k = handle(key);
  if (k == nullptr || keyId == nullptr) return invalidArgument("quorvane: secret key ID: no key");
  *keyId = k->key.ID();
  return succeed();
}

// The public key goes into a block of its own, so the two handles are freed separately and in
// either order.
quorvane_status quorvane_secret_key_public(const quorvane_secret_key* key,
                                           quorvane_public_key** publicKey) {
  clear(publicKey);
  return guarded([&] {
    const quorvane_secret_key* k = handle(key);
    if (k == nullptr || publicKey == nullptr) {
      return invalidArgument("quorvane: public key of a secret key: no key");
    }
    *publicKey = makeHandle<quorvane_public_key>(quorvane_public_key{k->key.Public()});
    return succeed();
  });
}

quorvane_status quorvane_secret_key_text(const quorvane_secret_key* key, const char* password,
                                         size_t passwordLength, char** text, size_t* length) {
  clear(text);
  return guarded([&] {
    const quorvane_secret_key* k = handle(key);
    if (k == nullptr || text == nullptr || !validBytes(password, passwordLength)) {
      return invalidArgument("quorvane: secret key text: no key, no password bytes or no place for the text");
    }
    // Null selects the unencrypted form, which openKey reads back without a password. A non-null
    // pointer with length 0 encrypts under the empty password, and opening that text again needs a
    // non-null pointer too.
    if (password == nullptr) {
      Result<SecretBytes> t = k->key.MarshalText();
      if (!t) return fail(t.error(), QUORVANE_ERROR_OTHER);
      *text = copyOut(AsText(*t));
      // Both branches set the length last, after copyOut can no longer throw. The block holding
      // the text is wiped when quorvane_free() takes it back.
      if (length != nullptr) *length = t->size();
      return succeed();
    }
    Result<std::string> t = EncryptKey(bytesOf(password, passwordLength), k->key);
    if (!t) return fail(t.error(), QUORVANE_ERROR_OTHER);
    *text = copyOut(*t);
    if (length != nullptr) *length = t->size();
    return succeed();
  });
}

// Hands out both keys or neither: each output is null from the start and gets its handle only when
// nothing after it can fail.
quorvane_status quorvane_generate_key_pair(quorvane_secret_key** secretKey,
                                           quorvane_public_key** publicKey) {
  clear(secretKey);
  clear(publicKey);
  return guarded([&] {
    if (secretKey == nullptr || publicKey == nullptr) {
      return invalidArgument("quorvane: key pair: no place for the keys");
    }
    Result<KeyPair> pair = GenerateKey(SystemRandom());
    if (!pair) return fail(pair.error(), QUORVANE_ERROR_OTHER);
    // Kept in a local until the secret key's handle exists, since making that one can still throw.
    quorvane_public_key* pub = makeHandle<quorvane_public_key>(quorvane_public_key{pair->publicKey});
    try {
      *secretKey = makeHandle<quorvane_secret_key>(quorvane_secret_key{pair->privateKey});
    } catch (...) {
      // Without this the public key's block would leak, as no output points to it yet. Rethrowing
      // lets guarded choose the status, with both outputs still null.
      quorvane_free(pub);
      throw;
    }
    *publicKey = pub;
    return succeed();
  });
}

}  // extern "C"
