// scrypt (RFC 7914): PBKDF2-HMAC-SHA256 around a Salsa20/8 ROMix that runs
// over memory backed by huge pages where the system offers them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/result.hpp"

namespace quorvane {

// Fills out with scrypt(password, salt, N, r, p). N must be a power of two
// above 1, r and p at least 1, r * p below 2^30. Fails on such parameter
// errors and when the working memory (128 * r * N bytes) cannot be had.
Status scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
              std::uint64_t N, std::uint32_t r, std::uint32_t p, std::span<std::uint8_t> out);

// The ROMix implementations this build carries. scrypt uses the scalar one,
// the fastest measured (bench/scrypt_bench); the vector ones are kept for
// comparison on other processors. Tests run each against references.
enum class ScryptKernel { Scalar, Sse2, Avx512 };

std::vector<ScryptKernel> availableScryptKernels();

Status scryptWithKernel(ScryptKernel kernel, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t> salt, std::uint64_t N, std::uint32_t r,
                        std::uint32_t p, std::span<std::uint8_t> out);

}  // namespace quorvane
