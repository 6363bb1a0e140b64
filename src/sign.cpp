#include "quorvane/sign.hpp"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <vector>

#include "blake2b.hpp"
#include "quorvane/signature.hpp"
#include "sign_internal.hpp"
#include "sodium.hpp"

namespace quorvane {
namespace {

// libsodium is handed a real address even for an empty message.
const std::uint8_t* dataOf(std::span<const std::uint8_t> m) {
  static const std::uint8_t kNothing = 0;
  return m.empty() ? &kNothing : m.data();
}

// What the comment signature covers: the first signature, then the trusted
// comment, with no separator.
std::vector<std::uint8_t> commentMessage(const std::array<std::uint8_t, 64>& signature,
                                         std::string_view trustedComment) {
  std::vector<std::uint8_t> m;
  m.reserve(signature.size() + trustedComment.size());
  m.insert(m.end(), signature.begin(), signature.end());
  m.insert(m.end(), trustedComment.begin(), trustedComment.end());
  return m;
}

bool ed25519Verify(const PublicKey& key, const std::array<std::uint8_t, 64>& signature,
                   std::span<const std::uint8_t> message) {
  return crypto_sign_verify_detached(signature.data(), dataOf(message), message.size(),
                                     key.bytes.data()) == 0;
}

}  // namespace

std::string sign(const PrivateKey& key, std::span<const std::uint8_t> message,
                 std::string_view trustedComment, std::string_view untrustedComment,
                 bool prehashed) {
  initSodium();
  Signature sig;
  sig.Algorithm = prehashed ? AlgorithmPrehashed : AlgorithmLegacy;
  sig.KeyID = key.id;
  sig.TrustedComment = std::string(trustedComment);
  sig.UntrustedComment = std::string(untrustedComment);
  crypto_sign_detached(sig.Signature.data(), nullptr, dataOf(message), message.size(),
                       key.bytes.data());
  const std::vector<std::uint8_t> cm = commentMessage(sig.Signature, trustedComment);
  crypto_sign_detached(sig.CommentSignature.data(), nullptr, cm.data(), cm.size(),
                       key.bytes.data());
  // The tag is one of the two that rendering accepts.
  return std::move(sig.MarshalText().value());
}

bool verify(const PublicKey& key, std::span<const std::uint8_t> message,
            std::string_view signatureText, bool prehashed) {
  Signature sig;
  if (!sig.UnmarshalText(signatureText).ok()) return false;
  // A foreign key is turned away before any hashing or curve work.
  if (sig.KeyID != key.id) return false;

  initSodium();
  Digest512 digest;
  if (sig.Algorithm == AlgorithmPrehashed && !prehashed) {
    Result<Digest512> d = blake2b512(message);
    if (!d) return false;
    digest = *d;
    message = digest;
  }
  if (!ed25519Verify(key, sig.Signature, message)) return false;
  return ed25519Verify(key, sig.CommentSignature,
                       commentMessage(sig.Signature, sig.TrustedComment));
}

// The hash is made without throwing; a missing one is reported by Read.
Reader::Reader(Stream& message) : message(message), hash(new (std::nothrow) Blake2b512()) {}

Reader::~Reader() = default;

Result<Digest512> Reader::digest() const {
  if (!hash) return blake2b512Error();
  return hash->Digest();
}

ReadResult Reader::Read(std::span<std::uint8_t> buffer) {
  // A hash that cannot take the bytes in stops the reading at once.
  Status ready = hash ? hash->status() : Status(blake2b512Error());
  if (!ready) return {0, false, ready.error()};
  ReadResult r = message.Read(buffer);
  // Bytes that arrive together with an error or the end are data all the same.
  hash->Update(buffer.first(std::min(r.n, buffer.size())));
  if (Status st = hash->status(); !st && !r.error) {
    r.eof = false;
    r.error = st.error();
  }
  return r;
}

Result<std::string> Reader::SignWithComments(const PrivateKey& key,
                                             std::string_view trustedComment,
                                             std::string_view untrustedComment) const {
  Result<Digest512> d = digest();
  if (!d) return d.error();
  return sign(key, *d, trustedComment, untrustedComment, true);
}

bool Reader::Verify(const PublicKey& key, std::string_view signatureText) const {
  Result<Digest512> d = digest();
  return d && verify(key, *d, signatureText, true);
}

std::unique_ptr<Reader> NewReader(Stream& message) { return std::make_unique<Reader>(message); }

bool Verify(const PublicKey& key, std::span<const std::uint8_t> message,
            std::string_view signatureText) {
  return verify(key, message, signatureText, false);
}

}  // namespace quorvane
