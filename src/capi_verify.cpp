// The C interface's verification of a buffer, a file or a stream by one
// public key, and the handle telling what was verified.
#include <string>

#include "capi.hpp"
#include "capi_stream.hpp"
#include "capi_verify.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"

using namespace quorvane;
using namespace quorvane::capi;

namespace quorvane::capi {

namespace {

// An empty or broken text comes back as the parser's error, and the caller chooses the status for
// it.
Result<Signature> parseSignature(const char* text, size_t length) {
  Signature sig;
  if (Status st = sig.UnmarshalText(bytesOf(text, length)); !st) return st.error();
  return sig;
}

Accept acceptOf(unsigned flags) noexcept {
  return (flags & QUORVANE_PREHASHED_ONLY) != 0 ? Accept::PrehashedOnly : Accept::AnyKind;
}

}  // namespace

// Success returns QUORVANE_OK without calling succeed(), so the thread's last message stays as it
// was until handOut records the outcome. A failure is recorded at once.
quorvane_status checkSignature(const Signature& sig, std::uint64_t keyId, unsigned flags) {
  // The program's order: the key first, then the kind.
  if (sig.KeyID != keyId) {
    return fail(QUORVANE_ERROR_KEY_ID_MISMATCH, "quorvane: key IDs do not match");
  }
  if ((flags & QUORVANE_PREHASHED_ONLY) != 0 && sig.Algorithm != AlgorithmPrehashed) {
    return fail(QUORVANE_ERROR_LEGACY_REFUSED, "quorvane: legacy (non-prehashed) signature found");
  }
  return QUORVANE_OK;
}

// Expects the key ID and kind to have passed checkSignature, since an unclassified error here is
// reported as a bad signature. As there, success is returned but not recorded.
quorvane_status verifyMessage(const PublicKey& key, const Signature& sig, const Message& message,
                              unsigned flags, Result<Verified>& out) {
  const Accept accept = acceptOf(flags);
  switch (message.kind) {
    case Message::Kind::Buffer: {
      const auto* bytes = static_cast<const std::uint8_t*>(message.data);
      // An empty message may come with a null pointer; the span then gets length 0 whatever the
      // message says.
      out = VerifySignature(key, std::span(bytes, bytes == nullptr ? 0 : message.length), sig,
                            accept);
      break;
    }
    case Message::Kind::File:
      out = VerifyFile(key, message.path, sig, accept);
      break;
    case Message::Kind::Stream: {
      CallbackStream stream(message.read, message.context);
      out = VerifyStream(key, stream, sig, accept);
      // The stream ends with this case, so the overrun is asked about here. It has to come before
      // the general test below, which would report the callback's mistake as
      // QUORVANE_ERROR_BAD_SIGNATURE.
      if (!out && stream.overran()) return invalidArgument(out.error().text());
      break;
    }
  }
  // What the library reports beyond the system's errors, once the text
  // parsed and the key and kind were accepted, is a signature that fails.
  if (!out) return fail(out.error(), QUORVANE_ERROR_BAD_SIGNATURE);
  return QUORVANE_OK;
}

// Call it only after verification has succeeded: it tests nothing and records success. The key ID
// comes from the signature, the kind and trusted comment from the verified result.
quorvane_status handOut(const Signature& sig, const Verified& v, const std::string* keyName,
                        quorvane_verified** verified) {
  // A null verified is allowed: a caller who wants just the yes or no gets QUORVANE_OK and no
  // handle to free.
  if (verified != nullptr) {
    // Built as a local with its own copies of the strings, then moved into the handle, so
    // *verified is assigned only once the contents are complete.
    quorvane_verified made;
    made.prehashed = v.Algorithm == AlgorithmPrehashed;
    made.keyId = sig.KeyID;
    made.trustedComment = v.TrustedComment;
    if (keyName != nullptr) {
      // A separate flag keeps a trusted key whose name is empty distinct from a lone key, which
      // has no name at all.
      made.named = true;
      made.keyName = *keyName;
    }
    *verified = makeHandle<quorvane_verified>(std::move(made));
  }
  return succeed();
}

// The file form reads the signature from signaturePath, already filled in by Message::file; the
// other two forms parse the caller's text.
Result<Signature> loadSignature(const Message& message) {
  if (message.kind == Message::Kind::File) {
    return SignatureFromFile(message.signaturePath);
  }
  return parseSignature(message.signature, message.signatureLength);
}

bool validMessage(const Message& m) noexcept {
  switch (m.kind) {
    case Message::Kind::Buffer:
      return validBytes(m.data, m.length) && validBytes(m.signature, m.signatureLength);
    case Message::Kind::File:
      // Both paths are std::strings by now, so no pointer is left to test; the calls refuse a null
      // path before they build the message. A missing file shows up later as an error from loading
      // or reading.
      return true;
    case Message::Kind::Stream:
      return m.read != nullptr && validBytes(m.signature, m.signatureLength);
  }
  // Reached only if kind holds a value outside the enumeration; such a message is refused.
  return false;
}

}  // namespace quorvane::capi

namespace {

// Cheap tests come first: arguments, signature text, key ID and kind, and only then the message. A
// signature by the wrong key therefore costs no read of a large file or stream.
quorvane_status verifyByKey(const quorvane_public_key* key, const Message& message, unsigned flags,
                            quorvane_verified** verified) {
  const quorvane_public_key* k = handle(key);
  if (k == nullptr || !validMessage(message)) {
    return invalidArgument("quorvane: verify: no key, no message or no signature");
  }
  Result<Signature> sig = loadSignature(message);
  if (!sig) return fail(sig.error(), QUORVANE_ERROR_MALFORMED_INPUT);
  // The failure is already recorded by checkSignature, so the status is passed on as it is;
  // calling fail again would replace its message.
  if (quorvane_status st = checkSignature(*sig, k->key.ID(), flags); st != QUORVANE_OK) return st;
  Result<Verified> out = Error("");
  if (quorvane_status st = verifyMessage(k->key, *sig, message, flags, out); st != QUORVANE_OK) {
    return st;
  }
  // A lone key has no name, so null is passed and quorvane_verified_key_name later gives null for
  // this handle.
  return handOut(*sig, *out, nullptr, verified);
}

}  // namespace

extern "C" {

quorvane_status quorvane_verify_buffer(const quorvane_public_key* key, const void* data,
                                       size_t length, const char* signature,
                                       size_t signatureLength, unsigned flags,
                                       quorvane_verified** verified) {
  clear(verified);
  return guarded([&] {
    return verifyByKey(key, Message::buffer(data, length, signature, signatureLength), flags,
                       verified);
  });
}

quorvane_status quorvane_verify_file(const quorvane_public_key* key, const char* path,
                                     const char* signaturePath, unsigned flags,
                                     quorvane_verified** verified) {
  clear(verified);
  return guarded([&] {
    // Has to precede Message::file, which builds a std::string from path; validMessage would not
    // catch it afterwards.
    if (path == nullptr) return invalidArgument("quorvane: verify: no path");
    return verifyByKey(key, Message::file(path, signaturePath), flags, verified);
  });
}

quorvane_status quorvane_verify_stream(const quorvane_public_key* key, quorvane_read_fn read,
                                       void* context, const char* signature,
                                       size_t signatureLength, unsigned flags,
                                       quorvane_verified** verified) {
  clear(verified);
  return guarded([&] {
    return verifyByKey(key, Message::stream(read, context, signature, signatureLength), flags,
                       verified);
  });
}

// The comment returned points into the handle: it is valid until the handle is freed and must not
// be passed to quorvane_free itself.
quorvane_status quorvane_verified_trusted_comment(const quorvane_verified* verified,
                                                  const char** comment, size_t* length) {
  const quorvane_verified* v = handle(verified);
  if (v == nullptr || comment == nullptr) {
    return invalidArgument("quorvane: trusted comment: no verification");
  }
  *comment = v->trustedComment.c_str();
  // The size counts bytes without the final NUL, and lets a caller notice a NUL inside the
  // comment, where strlen would stop early.
  if (length != nullptr) *length = v->trustedComment.size();
  return succeed();
}

quorvane_status quorvane_verified_key_id(const quorvane_verified* verified, uint64_t* keyId) {
  const quorvane_verified* v = handle(verified);
  if (v == nullptr || keyId == nullptr) return invalidArgument("quorvane: key ID: no verification");
  *keyId = v->keyId;
  return succeed();
}

// A null name with QUORVANE_OK means the signature was verified by a lone key; it is not a
// failure. A name that is returned belongs to the handle and lives as long as it does.
quorvane_status quorvane_verified_key_name(const quorvane_verified* verified, const char** name) {
  const quorvane_verified* v = handle(verified);
  if (v == nullptr || name == nullptr) return invalidArgument("quorvane: key name: no verification");
  *name = v->named ? v->keyName.c_str() : nullptr;
  return succeed();
}

// Gives exactly 1 for a prehashed signature and 0 for any other kind; on failure *prehashed is
// left unwritten.
quorvane_status quorvane_verified_prehashed(const quorvane_verified* verified, int* prehashed) {
  const quorvane_verified* v = handle(verified);
  if (v == nullptr || prehashed == nullptr) {
    return invalidArgument("quorvane: signature kind: no verification");
  }
  *prehashed = v->prehashed ? 1 : 0;
  return succeed();
}

}  // extern "C"
