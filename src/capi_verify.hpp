// What the C interface's verification calls share, by a lone public key
// and by a trusted key set alike: the message in its three forms, the
// signature's loading and tests, and the handle handed out.
#pragma once

#include <cstdint>
#include <string>

#include "capi.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"

namespace quorvane::capi {

// The message a signature is verified over, with the signature: a buffer
// and a text, a file and a signature file, or a read callback and a text.
struct Message {
  enum class Kind { Buffer, File, Stream };
  Kind kind = Kind::Buffer;
  const void* data = nullptr;
  std::size_t length = 0;
  std::string path;
  std::string signaturePath;
  quorvane_read_fn read = nullptr;
  void* context = nullptr;
  const char* signature = nullptr;
  std::size_t signatureLength = 0;

  static Message buffer(const void* data, std::size_t length, const char* sig, std::size_t sigLength) {
    Message m;
    m.data = data;
    m.length = length;
    m.signature = sig;
    m.signatureLength = sigLength;
    return m;
  }
  // signaturePath null: path followed by ".quorvan".
  static Message file(const char* path, const char* signaturePath) {
    Message m;
    m.kind = Kind::File;
    m.path = path;
    m.signaturePath = signaturePath != nullptr ? std::string(signaturePath) : m.path + ".quorvan";
    return m;
  }
  static Message stream(quorvane_read_fn read, void* context, const char* sig, std::size_t sigLength) {
    Message m;
    m.kind = Kind::Stream;
    m.read = read;
    m.context = context;
    m.signature = sig;
    m.signatureLength = sigLength;
    return m;
  }
};

// Whether the pointers of the message are usable.
bool validMessage(const Message& m) noexcept;

// The signature: parsed from its text, or read from its file.
Result<Signature> loadSignature(const Message& message);

// The tests made before any reading: the key ID, then the kind (flags).
// QUORVANE_OK, or the failure recorded.
quorvane_status checkSignature(const Signature& sig, std::uint64_t keyId, unsigned flags);

// Verifies sig by key over the message; out holds what was verified.
quorvane_status verifyMessage(const PublicKey& key, const Signature& sig, const Message& message,
                              unsigned flags, Result<Verified>& out);

// Records success and, when verified is not null, hands out the handle;
// keyName is the trusted key's name, null for a lone key.
quorvane_status handOut(const Signature& sig, const Verified& v, const std::string* keyName,
                        quorvane_verified** verified);

}  // namespace quorvane::capi
