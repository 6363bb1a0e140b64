// PBKDF2-HMAC-SHA256 (RFC 8018) with one iteration: the two ends of scrypt.
#pragma once

#include <cstdint>
#include <span>

namespace quorvane {

// Fills out with PBKDF2-HMAC-SHA256(password, salt, 1 iteration). Never
// fails: it allocates nothing.
void pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::span<std::uint8_t> out) noexcept;

}  // namespace quorvane
