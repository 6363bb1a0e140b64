#include "scrypt.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "quorvane/secret.hpp"

#if defined(__unix__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_HAVE_X86_SIMD 1
#include <immintrin.h>
#endif

namespace quorvane {
namespace {

// Word of the Salsa20 state held in each of the 16 slots of a stored block
// (diagonal order, see scrypt_simd.inc).
constexpr std::array<int, 16> kDiagonal = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};

constexpr std::size_t kHugePage = std::size_t{2} << 20;

Error invalidParameters() { return Error("quorvane: scrypt: invalid parameters"); }

Error outOfMemory(int error) {
  return Error("quorvane: scrypt: " + std::string(std::strerror(error)));
}

// ---- Portable kernel -------------------------------------------------------

inline std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void salsa8(std::uint32_t* block) {
  std::uint32_t x[16];
  for (int s = 0; s < 16; ++s) x[kDiagonal[s]] = block[s];
  for (int i = 0; i < 4; ++i) {
    x[4] ^= rotl(x[0] + x[12], 7);
    x[8] ^= rotl(x[4] + x[0], 9);
    x[12] ^= rotl(x[8] + x[4], 13);
    x[0] ^= rotl(x[12] + x[8], 18);
    x[9] ^= rotl(x[5] + x[1], 7);
    x[13] ^= rotl(x[9] + x[5], 9);
    x[1] ^= rotl(x[13] + x[9], 13);
    x[5] ^= rotl(x[1] + x[13], 18);
    x[14] ^= rotl(x[10] + x[6], 7);
    x[2] ^= rotl(x[14] + x[10], 9);
    x[6] ^= rotl(x[2] + x[14], 13);
    x[10] ^= rotl(x[6] + x[2], 18);
    x[3] ^= rotl(x[15] + x[11], 7);
    x[7] ^= rotl(x[3] + x[15], 9);
    x[11] ^= rotl(x[7] + x[3], 13);
    x[15] ^= rotl(x[11] + x[7], 18);

    x[1] ^= rotl(x[0] + x[3], 7);
    x[2] ^= rotl(x[1] + x[0], 9);
    x[3] ^= rotl(x[2] + x[1], 13);
    x[0] ^= rotl(x[3] + x[2], 18);
    x[6] ^= rotl(x[5] + x[4], 7);
    x[7] ^= rotl(x[6] + x[5], 9);
    x[4] ^= rotl(x[7] + x[6], 13);
    x[5] ^= rotl(x[4] + x[7], 18);
    x[11] ^= rotl(x[10] + x[9], 7);
    x[8] ^= rotl(x[11] + x[10], 9);
    x[9] ^= rotl(x[8] + x[11], 13);
    x[10] ^= rotl(x[9] + x[8], 18);
    x[12] ^= rotl(x[15] + x[14], 7);
    x[13] ^= rotl(x[12] + x[15], 9);
    x[14] ^= rotl(x[13] + x[12], 13);
    x[15] ^= rotl(x[14] + x[13], 18);
  }
  for (int s = 0; s < 16; ++s) block[s] += x[kDiagonal[s]];
}

// Same contract as the vector blockMix: in (xor mix) -> shuffled out.
std::uint64_t blockMixPortable(const std::uint32_t* in, const std::uint32_t* mix,
                               std::uint32_t* out, std::size_t r) {
  std::uint32_t x[16];
  const std::size_t last = (2 * r - 1) * 16;
  for (int k = 0; k < 16; ++k) x[k] = in[last + k] ^ (mix ? mix[last + k] : 0);
  for (std::size_t i = 0; i < 2 * r; ++i) {
    for (std::size_t k = 0; k < 16; ++k) x[k] ^= in[16 * i + k] ^ (mix ? mix[16 * i + k] : 0);
    salsa8(x);
    std::memcpy(out + 16 * (i / 2 + (i & 1) * r), x, sizeof x);
  }
  // Word 1 is stored in slot 13.
  const std::uint64_t j = x[0] | static_cast<std::uint64_t>(x[13]) << 32;
  SecureWipe(x, sizeof x);
  return j;
}

void romixPortable(std::uint8_t* xBytes, std::uint8_t* vBytes, std::uint8_t* yBytes, std::size_t r,
                   std::uint64_t n) {
  const std::size_t words = 32 * r;
  auto* x = reinterpret_cast<std::uint32_t*>(xBytes);
  auto* y = reinterpret_cast<std::uint32_t*>(yBytes);
  auto* v = reinterpret_cast<std::uint32_t*>(vBytes);
  std::memcpy(v, x, 128 * r);
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    blockMixPortable(v + i * words, nullptr, v + (i + 1) * words, r);
  }
  std::uint64_t j = blockMixPortable(v + (n - 1) * words, nullptr, x, r);
  for (std::uint64_t i = 0; i < n; ++i) {
    j = blockMixPortable(x, v + (j & (n - 1)) * words, y, r);
    std::swap(x, y);
  }
  if (reinterpret_cast<std::uint8_t*>(x) != xBytes) std::memcpy(xBytes, x, 128 * r);
}

}  // namespace

// ---- Vector kernels ----------------------------------------------------------

#if defined(QV_HAVE_X86_SIMD)

namespace {

#define QV_SIMD_NS sse2
#define QV_SIMD_FN inline __attribute__((always_inline))
#define QV_SIMD_ROTL(v, n) _mm_or_si128(_mm_slli_epi32((v), (n)), _mm_srli_epi32((v), 32 - (n)))
#include "scrypt_simd.inc"
#undef QV_SIMD_NS
#undef QV_SIMD_FN
#undef QV_SIMD_ROTL

// One instruction per rotation shortens the dependency chain of every step.
#define QV_SIMD_NS avx512
#define QV_SIMD_FN inline __attribute__((always_inline, target("avx512f,avx512vl")))
#define QV_SIMD_ROTL(v, n) _mm_rol_epi32((v), (n))
#include "scrypt_simd.inc"
#undef QV_SIMD_NS
#undef QV_SIMD_FN
#undef QV_SIMD_ROTL

// Out-of-line entry points; the inline ones above are folded into these.
void romixSse2(std::uint8_t* x, std::uint8_t* v, std::uint8_t* y, std::size_t r, std::uint64_t n) {
  sse2::romix(x, v, y, r, n);
}

__attribute__((target("avx512f,avx512vl"))) void romixAvx512(std::uint8_t* x, std::uint8_t* v,
                                                             std::uint8_t* y, std::size_t r,
                                                             std::uint64_t n) {
  avx512::romix(x, v, y, r, n);
}

bool haveAvx512() {
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return have;
}

}  // namespace

#endif

namespace {

using RomixFunction = void (*)(std::uint8_t*, std::uint8_t*, std::uint8_t*, std::size_t,
                               std::uint64_t);

RomixFunction romixFor(ScryptKernel kernel) {
  switch (kernel) {
    case ScryptKernel::Portable:
      return romixPortable;
#if defined(QV_HAVE_X86_SIMD)
    case ScryptKernel::Sse2:
      return romixSse2;
    case ScryptKernel::Avx512:
      return haveAvx512() ? romixAvx512 : nullptr;
#else
    default:
      return nullptr;
#endif
  }
  return nullptr;
}

ScryptKernel bestKernel() {
#if defined(QV_HAVE_X86_SIMD)
  return haveAvx512() ? ScryptKernel::Avx512 : ScryptKernel::Sse2;
#else
  return ScryptKernel::Portable;
#endif
}

// The working memory: one anonymous mapping, aligned to and advised for huge
// pages when it is large enough to use them. The table is walked at random,
// and with 4 KiB pages nearly every step would miss the TLB.
class Region {
 public:
  explicit Region(std::size_t size) {
#if defined(__unix__)
    const bool huge = size >= kHugePage;
    length_ = huge ? (size + 2 * kHugePage - 1) / kHugePage * kHugePage : size;
    void* p = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      error_ = errno;
      return;
    }
    base_ = static_cast<std::uint8_t*>(p);
    data_ = base_;
    if (huge) {
      auto addr = reinterpret_cast<std::uintptr_t>(base_);
      data_ = base_ + ((kHugePage - addr % kHugePage) % kHugePage);
#if defined(MADV_HUGEPAGE)
      // Refused where the kernel has no transparent huge pages; small pages
      // then serve, only slower.
      (void)::madvise(data_, size / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
    }
#else
    base_ = static_cast<std::uint8_t*>(::operator new (size, std::align_val_t{64}, std::nothrow));
    if (base_ == nullptr) error_ = ENOMEM;
    data_ = base_;
#endif
  }
  ~Region() {
    if (base_ == nullptr) return;
#if defined(__unix__)
    ::munmap(base_, length_);
#else
    ::operator delete (base_, std::align_val_t{64});
#endif
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  std::uint8_t* data() const { return data_; }
  int error() const { return error_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  int error_ = 0;
};

bool pbkdf2(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
            std::span<std::uint8_t> out) {
  // OpenSSL wants non-null pointers even for empty inputs.
  static const unsigned char empty[1] = {0};
  const char* pass = password.empty() ? reinterpret_cast<const char*>(empty)
                                      : reinterpret_cast<const char*>(password.data());
  const unsigned char* s = salt.empty() ? empty : salt.data();
  return PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), s,
                           static_cast<int>(salt.size()), 1, EVP_sha256(),
                           static_cast<int>(out.size()), out.data()) == 1;
}

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

std::vector<ScryptKernel> availableScryptKernels() {
  std::vector<ScryptKernel> kernels;
  for (ScryptKernel k : {ScryptKernel::Portable, ScryptKernel::Sse2, ScryptKernel::Avx512}) {
    if (romixFor(k) != nullptr) kernels.push_back(k);
  }
  return kernels;
}

Status scryptWithKernel(ScryptKernel kernel, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t> salt, std::uint64_t N, std::uint32_t r,
                        std::uint32_t p, std::span<std::uint8_t> out) {
  const RomixFunction romix = romixFor(kernel);
  if (romix == nullptr) return Error("quorvane: scrypt: kernel not supported by this processor");

  if (N < 2 || (N & (N - 1)) != 0 || r == 0 || p == 0) return invalidParameters();
  if (std::uint64_t{r} * p >= (std::uint64_t{1} << 30)) return invalidParameters();
  // N must stay below 2^(16r) (RFC 7914); only matters for r < 4.
  if (r < 4 && N >> (16 * r) != 0) return invalidParameters();
  const std::size_t block = std::size_t{128} * r;
  // Every length handed to PBKDF2 must fit its int parameters.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || out.size() > INT_MAX ||
      std::uint64_t{block} * p > INT_MAX) {
    return invalidParameters();
  }
  if (N > (SIZE_MAX - 2 * block) / block) return outOfMemory(ENOMEM);

  SecretBytes b(block * p);
  if (!pbkdf2(password, salt, b)) return Error("quorvane: scrypt: key derivation failed");

  const std::size_t table = block * static_cast<std::size_t>(N);
  Region region(table + 2 * block);
  if (region.error() != 0) return outOfMemory(region.error());
  std::uint8_t* v = region.data();
  std::uint8_t* x = v + table;
  std::uint8_t* y = x + block;

  for (std::uint32_t lane = 0; lane < p; ++lane) {
    std::uint8_t* in = b.data() + block * lane;
    auto* words = reinterpret_cast<std::uint32_t*>(x);
    for (std::size_t k = 0; k < 2 * r; ++k) {
      for (int s = 0; s < 16; ++s) words[16 * k + s] = load32(in + 64 * k + 4 * kDiagonal[s]);
    }
    romix(x, v, y, r, N);
    for (std::size_t k = 0; k < 2 * r; ++k) {
      for (int s = 0; s < 16; ++s) store32(in + 64 * k + 4 * kDiagonal[s], words[16 * k + s]);
    }
  }
  // The table goes back to the kernel, which clears pages before reuse; the
  // two working blocks are the last state and are wiped here.
  SecureWipe(x, 2 * block);

  if (!pbkdf2(password, b, out)) return Error("quorvane: scrypt: key derivation failed");
  return {};
}

Status scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
              std::uint64_t N, std::uint32_t r, std::uint32_t p, std::span<std::uint8_t> out) {
  return scryptWithKernel(bestKernel(), password, salt, N, r, p, out);
}

}  // namespace quorvane
