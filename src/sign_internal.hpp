// The two primitives behind Reader and the library's Verify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/result.hpp"
#include "quorvane/signer.hpp"

namespace quorvane {

// The signature text over message: an Ed25519 signature of message as given
// (tagged "ED" when prehashed says message is already a BLAKE2b-512 digest,
// "Ed" otherwise) and a comment signature over that signature followed by
// trustedComment. Both are verified under key.Public() before the text is
// made (UnverifiedSignature otherwise).
// A key in memory fails only on a fault (the process stops) or for want of
// memory (std::bad_alloc); a token can fail in many ways.
Result<std::string> sign(const Signer& key, std::span<const std::uint8_t> message,
                         std::string_view trustedComment, std::string_view untrustedComment,
                         bool prehashed);
std::string sign(const PrivateKey& key, std::span<const std::uint8_t> message,
                 std::string_view trustedComment, std::string_view untrustedComment,
                 bool prehashed);

// The size of the signature text that carries these two comments.
std::size_t signatureTextSize(std::string_view trustedComment, std::string_view untrustedComment);

// True when signatureText parses, carries key's ID, and both Ed25519
// signatures hold. An "ED" signature is checked against message itself when
// prehashed, else against message's digest; an "Ed" one always against message.
[[nodiscard]] bool verify(const PublicKey& key, std::span<const std::uint8_t> message,
                          std::string_view signatureText, bool prehashed);

}  // namespace quorvane
