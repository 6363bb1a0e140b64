/*
 * Builds the ROMix kernel in scrypt_simd.inc with AVX-512 rotations, wraps its fill and mix in
 * plain functions and offers the pair as one RomixKernel. The accessor hands it out only after
 * asking the processor. On other architectures or compilers it returns null, so callers test the
 * pointer first.
 */
#include "romix_avx512.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace quorvane::bench {
namespace {

// The vector kernel with one instruction per rotation, which shortens the
// dependency chain of every step.
#define QV_SIMD_NS avx512
#define QV_SIMD_FN inline __attribute__((always_inline, target("avx512f,avx512vl")))
#define QV_SIMD_ROTL(v, n) _mm_rol_epi32((v), (n))
#include "scrypt_simd.inc"
#undef QV_SIMD_NS
#undef QV_SIMD_FN
#undef QV_SIMD_ROTL

// Code marked always_inline can be inlined only into a caller whose target includes its own, so
// both wrappers repeat the attribute.
__attribute__((target("avx512f,avx512vl"))) void fill(std::uint8_t* v, std::size_t r,
                                                      std::uint64_t from, std::uint64_t to) {
  avx512::fill(v, r, from, to);
}

__attribute__((target("avx512f,avx512vl"))) void mix(std::uint8_t* x, const std::uint8_t* v,
                                                     std::uint8_t* y, std::size_t r,
                                                     std::uint64_t n) {
  avx512::mix(x, v, y, r, n);
}

constexpr RomixKernel kAvx512 = {"avx512", fill, mix};

}  // namespace

const RomixKernel* avx512RomixKernel() {
  // The 128-bit rotate needs AVX-512VL besides AVX-512F. The static keeps the first answer.
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return have ? &kAvx512 : nullptr;
}

}  // namespace quorvane::bench

#else

namespace quorvane::bench {
const RomixKernel* avx512RomixKernel() { return nullptr; }
}  // namespace quorvane::bench

#endif
