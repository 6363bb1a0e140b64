// The C interface's trusted key sets: read from a trusted keys file or its
// text, and verification against one, which names the key that vouched.
#include <string>

#include "capi.hpp"
#include "capi_stream.hpp"
#include "capi_verify.hpp"
#include "quorvane/trusted_keys.hpp"

using namespace quorvane;
using namespace quorvane::capi;

namespace {

// The library chooses the key by the signature's key ID, refuses unknown
// and revoked keys before reading, and judges the key's dates once the
// trusted comment is verified.
quorvane_status verifyBySet(const quorvane_trusted_keys* keys, const Message& message,
                            unsigned flags, quorvane_verified** verified) {
  const quorvane_trusted_keys* k = handle(keys);
  if (k == nullptr || !validMessage(message)) {
    return invalidArgument("quorvane: verify: no trusted keys, no message or no signature");
  }
  // The signature is loaded before the message is touched: text that does not parse returns here
  // without the read callback being called.
  Result<Signature> sig = loadSignature(message);
  if (!sig) return fail(sig.error(), QUORVANE_ERROR_MALFORMED_INPUT);
  // Only this one bit of flags is looked at; other bits are ignored rather than refused.
  const Accept accept =
      (flags & QUORVANE_PREHASHED_ONLY) != 0 ? Accept::PrehashedOnly : Accept::AnyKind;
  // A placeholder, since the result has to start as something; each of the three cases below
  // assigns out before it is read.
  Result<TrustedVerified> out = Error("");
  switch (message.kind) {
    case Message::Kind::Buffer: {
      const auto* bytes = static_cast<const std::uint8_t*>(message.data);
      out = VerifySignature(k->keys, std::span(bytes, bytes == nullptr ? 0 : message.length), *sig,
                            accept);
      break;
    }
    case Message::Kind::File:
      out = VerifyFile(k->keys, message.path, *sig, accept);
      break;
    case Message::Kind::Stream: {
      // The stream lives only inside this case, so overran() has to be asked before the block
      // ends; the error alone would not tell a misbehaving callback from a bad signature.
      CallbackStream stream(message.read, message.context);
      out = VerifyStream(k->keys, stream, *sig, accept);
      if (!out && stream.overran()) return invalidArgument(out.error().text());
      break;
    }
  }
  // The fallback is for errors with neither a kind nor a system code. An unknown key, a revoked
  // key or a date outside validity keeps its own status through statusOf.
  if (!out) return fail(out.error(), QUORVANE_ERROR_BAD_SIGNATURE);
  // The name is passed by address from out, which lives until this call returns; handOut copies it
  // into the handle, so the handle does not depend on out or on the key set.
  return handOut(*sig, Verified{out->Algorithm, out->TrustedComment}, &out->Key.Name, verified);
}

}  // namespace

extern "C" {

quorvane_status quorvane_trusted_keys_from_file(const char* path, quorvane_trusted_keys** keys) {
  clear(keys);
  return guarded([&] {
    if (path == nullptr || keys == nullptr) {
      return invalidArgument("quorvane: trusted keys: no path or no place for the keys");
    }
    // The file is parsed completely before a handle is made, so *keys receives a set only on
    // success. A system error keeps its I/O status; other unclassified failures count as malformed
    // input.
    Result<TrustedKeySet> set = TrustedKeysFromFile(path);
    if (!set) return fail(set.error(), QUORVANE_ERROR_MALFORMED_INPUT);
    *keys = makeHandle<quorvane_trusted_keys>(quorvane_trusted_keys{std::move(set).value()});
    return succeed();
  });
}

quorvane_status quorvane_trusted_keys_from_text(const char* text, size_t length,
                                                const char* source, quorvane_trusted_keys** keys) {
  clear(keys);
  return guarded([&] {
    if (!validBytes(text, length) || keys == nullptr) {
      return invalidArgument("quorvane: trusted keys: no text or no place for the keys");
    }
    // source is a label handed to the parser beside the text, and null selects "trusted keys". No
    // file is opened under that name here.
    Result<TrustedKeySet> set = TrustedKeySet::Parse(
        bytesOf(text, length), source == nullptr ? std::string_view("trusted keys") : source);
    if (!set) return fail(set.error(), QUORVANE_ERROR_MALFORMED_INPUT);
    *keys = makeHandle<quorvane_trusted_keys>(quorvane_trusted_keys{std::move(set).value()});
    return succeed();
  });
}

// On failure *count is not written, so the caller has to look at the status before using it.
quorvane_status quorvane_trusted_keys_count(const quorvane_trusted_keys* keys, size_t* count) {
  const quorvane_trusted_keys* k = handle(keys);
  if (k == nullptr || count == nullptr) return invalidArgument("quorvane: trusted keys: no keys");
  *count = k->keys.size();
  return succeed();
}

quorvane_status quorvane_verify_buffer_trusted(const quorvane_trusted_keys* keys, const void* data,
                                               size_t length, const char* signature,
                                               size_t signatureLength, unsigned flags,
                                               quorvane_verified** verified) {
  clear(verified);
  return guarded([&] {
    // The Message borrows data and signature without copying, so both must stay unchanged until
    // the call returns. The pointers are checked later, in verifyBySet.
    return verifyBySet(keys, Message::buffer(data, length, signature, signatureLength), flags,
                       verified);
  });
}

quorvane_status quorvane_verify_file_trusted(const quorvane_trusted_keys* keys, const char* path,
                                             const char* signaturePath, unsigned flags,
                                             quorvane_verified** verified) {
  clear(verified);
  return guarded([&] {
    // Tested before Message::file, which stores path in a std::string and cannot take null, and
    // because validMessage accepts any file message. A null signaturePath is allowed: "a.txt" then
    // looks for "a.txt.quorvan".
    if (path == nullptr) return invalidArgument("quorvane: verify: no path");
    return verifyBySet(keys, Message::file(path, signaturePath), flags, verified);
  });
}

quorvane_status quorvane_verify_stream_trusted(const quorvane_trusted_keys* keys,
                                               quorvane_read_fn read, void* context,
                                               const char* signature, size_t signatureLength,
                                               unsigned flags, quorvane_verified** verified) {
  clear(verified);
  return guarded([&] {
    // A null read callback is not tested here; validMessage refuses it inside verifyBySet before a
    // CallbackStream is built on it.
    return verifyBySet(keys, Message::stream(read, context, signature, signatureLength), flags,
                       verified);
  });
}

}  // extern "C"
