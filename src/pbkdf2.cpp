#include "pbkdf2.hpp"

#include <sodium.h>

#include <algorithm>

#include "quorvane/secret.hpp"
#include "sodium.hpp"

namespace quorvane {

// libsodium's HMAC, not OpenSSL's: OpenSSL's HMAC set-up looks for an ENGINE
// and so loads the host program's OpenSSL configuration (see openssl.hpp).
void pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::span<std::uint8_t> out) noexcept {
  initSodium();
  // libsodium wants real addresses even for empty inputs.
  static const std::uint8_t kNothing = 0;
  auto dataOf = [](std::span<const std::uint8_t> s) { return s.empty() ? &kNothing : s.data(); };
  // The key schedule is the same for every block: made once, copied per block.
  crypto_auth_hmacsha256_state keyed;
  crypto_auth_hmacsha256_init(&keyed, dataOf(password), password.size());
  std::uint8_t block[crypto_auth_hmacsha256_BYTES];
  for (std::uint32_t i = 1; !out.empty(); ++i) {
    const std::uint8_t index[4] = {static_cast<std::uint8_t>(i >> 24),
                                   static_cast<std::uint8_t>(i >> 16),
                                   static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    crypto_auth_hmacsha256_state st = keyed;
    crypto_auth_hmacsha256_update(&st, dataOf(salt), salt.size());
    crypto_auth_hmacsha256_update(&st, index, sizeof index);
    crypto_auth_hmacsha256_final(&st, block);
    SecureWipe(&st, sizeof st);
    // With one iteration, T_i = U_1.
    const std::size_t n = std::min(out.size(), sizeof block);
    std::copy_n(block, n, out.begin());
    out = out.subspan(n);
  }
  SecureWipe(block, sizeof block);
  SecureWipe(&keyed, sizeof keyed);
}

}  // namespace quorvane
