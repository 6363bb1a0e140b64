// Signing and verification. New signatures cover the BLAKE2b-512 digest of
// the message, taken by a Reader while the message streams through it;
// legacy signatures over the message itself are still verified.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/result.hpp"
#include "quorvane/stream.hpp"

namespace quorvane {

class Blake2b512;

// A stream that hashes every byte it hands out. It does not own or close
// the stream it wraps. One Reader serves one message.
//
// Nothing here throws: a Reader whose hash could not be set up (no memory)
// reports that error from Read, before reading anything, and then neither
// signs nor verifies.
class Reader final : public Stream {
 public:
  explicit Reader(Stream& message);
  ~Reader() override;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads from the wrapped stream and hashes the bytes returned, also those
  // that come with an error.
  ReadResult Read(std::span<std::uint8_t> buffer) override;

  // The signature file text over the digest of everything read so far.
  // Taking the digest leaves the running hash untouched.
  Result<std::string> SignWithComments(const PrivateKey& key, std::string_view trustedComment,
                                       std::string_view untrustedComment) const;

  // True when signatureText is a valid prehashed signature by key of
  // everything read so far, comment signature included.
  bool Verify(const PublicKey& key, std::string_view signatureText) const;

 private:
  Result<std::array<std::uint8_t, 64>> digest() const;

  Stream& message;
  std::unique_ptr<Blake2b512> hash;
};

std::unique_ptr<Reader> NewReader(Stream& message);

// True when signatureText is a valid signature by key of the whole message,
// of either kind (a prehashed one is checked against the message's digest).
bool Verify(const PublicKey& key, std::span<const std::uint8_t> message,
            std::string_view signatureText);

}  // namespace quorvane
