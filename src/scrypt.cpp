#include "scrypt.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "chunk_faults.hpp"
#include "pbkdf2.hpp"
#include "quorvane/secret.hpp"
#include "sys/memory.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_HAVE_X86_SIMD 1
#include <immintrin.h>
#endif

namespace quorvane {
namespace {

// Word of the Salsa20 state held in each of the 16 slots of a stored block
// (diagonal order, see scrypt_simd.inc).
constexpr std::array<int, 16> kDiagonal = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};

constexpr std::size_t kHugePage = sys::WorkArea::kHugePage;

Error invalidParameters() { return Error("quorvane: scrypt: invalid parameters"); }

Error outOfMemory(int error) {
  return Error("quorvane: scrypt: " + std::string(std::strerror(error)), error);
}

// ---- Scalar kernel ---------------------------------------------------------
//
// The portable kernel. The sixteen state words live in named locals, not an
// array, so that the compilers keep them in registers through all eight
// rounds; the four quarter-rounds of each round are independent and run side
// by side in the integer units.

// Stored slot and local variable of each state word (diagonal order).
// clang-format off
#define QV_SLOTS(F)                         \
  F(0, x0)   F(1, x5)   F(2, x10)  F(3, x15) \
  F(4, x4)   F(5, x9)   F(6, x14)  F(7, x3)  \
  F(8, x8)   F(9, x13)  F(10, x2)  F(11, x7) \
  F(12, x12) F(13, x1)  F(14, x6)  F(15, x11)
// clang-format on
#define QV_DECLARE(s, v) std::uint32_t v = src[s];
#define QV_XOR(s, v) v ^= src[s];
#define QV_SAVE(s, v) const std::uint32_t v##In = v;
#define QV_FEED(s, v) v += v##In;
#define QV_STORE(s, v) dst[s] = v;
#define QV_QUARTER(a, b, c, d)                    \
  (b) ^= std::rotl<std::uint32_t>((a) + (d), 7);  \
  (c) ^= std::rotl<std::uint32_t>((b) + (a), 9);  \
  (d) ^= std::rotl<std::uint32_t>((c) + (b), 13); \
  (a) ^= std::rotl<std::uint32_t>((d) + (c), 18);

// BlockMix of the 2r blocks at in (xored with those at mix when kXor), output
// in its shuffled order (even blocks, then odd blocks) at out. Returns the
// first two words of the last output block, the value Integerify needs.
template <bool kXor>
std::uint64_t blockMixScalar(const std::uint32_t* in, const std::uint32_t* mix, std::uint32_t* out,
                             std::size_t r) {
  const std::uint32_t* src = in + (2 * r - 1) * 16;
  QV_SLOTS(QV_DECLARE)
  if constexpr (kXor) {
    src = mix + (2 * r - 1) * 16;
    QV_SLOTS(QV_XOR)
  }
  for (std::size_t i = 0; i < 2 * r; ++i) {
    src = in + 16 * i;
    QV_SLOTS(QV_XOR)
    if constexpr (kXor) {
      src = mix + 16 * i;
      QV_SLOTS(QV_XOR)
    }
    QV_SLOTS(QV_SAVE)
    for (int doubleRound = 0; doubleRound < 4; ++doubleRound) {
      QV_QUARTER(x0, x4, x8, x12)  // columns
      QV_QUARTER(x5, x9, x13, x1)
      QV_QUARTER(x10, x14, x2, x6)
      QV_QUARTER(x15, x3, x7, x11)
      QV_QUARTER(x0, x1, x2, x3)  // rows
      QV_QUARTER(x5, x6, x7, x4)
      QV_QUARTER(x10, x11, x8, x9)
      QV_QUARTER(x15, x12, x13, x14)
    }
    QV_SLOTS(QV_FEED)
    std::uint32_t* dst = out + 16 * (i / 2 + (i & 1) * r);
    QV_SLOTS(QV_STORE)
  }
  return x0 | static_cast<std::uint64_t>(x1) << 32;
}

#undef QV_SLOTS
#undef QV_DECLARE
#undef QV_XOR
#undef QV_SAVE
#undef QV_FEED
#undef QV_STORE
#undef QV_QUARTER

void fillScalar(std::uint8_t* vBytes, std::size_t r, std::uint64_t from, std::uint64_t to) {
  const std::size_t words = 32 * r;
  auto* v = reinterpret_cast<std::uint32_t*>(vBytes);
  for (std::uint64_t i = from; i < to; ++i) {
    blockMixScalar<false>(v + (i - 1) * words, nullptr, v + i * words, r);
  }
}

void mixScalar(std::uint8_t* xBytes, const std::uint8_t* vBytes, std::uint8_t* yBytes,
               std::size_t r, std::uint64_t n) {
  const std::size_t words = 32 * r;
  auto* x = reinterpret_cast<std::uint32_t*>(xBytes);
  auto* y = reinterpret_cast<std::uint32_t*>(yBytes);
  const auto* v = reinterpret_cast<const std::uint32_t*>(vBytes);
  std::uint64_t j = blockMixScalar<false>(v + (n - 1) * words, nullptr, x, r);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t* mix = v + (j & (n - 1)) * words;
    // The block is a random one of the whole table: ask for all its lines at
    // once instead of waiting for each in turn.
    for (std::size_t k = 0; k < words; k += 16) __builtin_prefetch(mix + k);
    j = blockMixScalar<true>(x, mix, y, r);
    std::swap(x, y);
  }
  if (reinterpret_cast<std::uint8_t*>(x) != xBytes) std::memcpy(xBytes, x, 128 * r);
}

bool always() { return true; }

constexpr RomixKernel kScalar = {"scalar", always, fillScalar, mixScalar};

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

// Out-of-line entry points; the inline ones above are folded into these.
void fillSse2(std::uint8_t* v, std::size_t r, std::uint64_t from, std::uint64_t to) {
  sse2::fill(v, r, from, to);
}

void mixSse2(std::uint8_t* x, const std::uint8_t* v, std::uint8_t* y, std::size_t r,
             std::uint64_t n) {
  sse2::mix(x, v, y, r, n);
}

// Every x86-64 processor has SSE2.
constexpr RomixKernel kSse2 = {"sse2", always, fillSse2, mixSse2};

// The same kernel with AVX-512's one-instruction rotation. Each Salsa20 step
// is a chain of dependent operations, add, rotate, xor, with nothing else to
// overlap it (p = 1 leaves one chain for the whole derivation), so its
// length sets the speed: three instructions here against four with SSE2's
// two shifts and an or.
#define QV_AVX512 "avx512f,avx512vl"
#define QV_SIMD_NS avx512
#define QV_SIMD_FN inline __attribute__((always_inline, target(QV_AVX512)))
#define QV_SIMD_ROTL(v, n) _mm_rol_epi32((v), (n))
#include "scrypt_simd.inc"
#undef QV_SIMD_NS
#undef QV_SIMD_FN
#undef QV_SIMD_ROTL

__attribute__((target(QV_AVX512))) void fillAvx512(std::uint8_t* v, std::size_t r,
                                                   std::uint64_t from, std::uint64_t to) {
  avx512::fill(v, r, from, to);
}

__attribute__((target(QV_AVX512))) void mixAvx512(std::uint8_t* x, const std::uint8_t* v,
                                                  std::uint8_t* y, std::size_t r, std::uint64_t n) {
  avx512::mix(x, v, y, r, n);
}
#undef QV_AVX512

// Asks the processor, and whether the system saves the AVX-512 registers.
bool hasAvx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"); }

constexpr RomixKernel kAvx512 = {"avx512", hasAvx512, fillAvx512, mixAvx512};

}  // namespace

#endif

namespace {

// Which kernel is fastest depends on the processor, so the first
// derivation of the process that is large enough races them (see
// raceKernels). The order here decides where no race has run: over a table
// already faulted in (bench/romix_bench), SSE2 took 5 to 10% less processor
// time than the scalar kernel on an AMD EPYC Zen 3, while on a Zen 5 the
// scalar kernel was the fastest by far (1.71 s for the derivation's ROMix
// against 2.38 s with AVX-512 and 3.13 s with SSE2): its four independent
// quarter-rounds fill that processor's integer units, where the vector
// kernels wait on their lane shuffles between rounds. A VEX-encoded (AVX2)
// build of the SSE2 kernel measured the same as SSE2 on the Zen 3: its
// three-operand forms only save register moves, and the wider registers
// have no second chain to carry when p = 1.
#if defined(QV_HAVE_X86_SIMD)
constexpr const RomixKernel* kKernels[] = {&kAvx512, &kSse2, &kScalar};
#else
constexpr const RomixKernel* kKernels[] = {&kScalar};
#endif

// How the table's chunks are faulted in ahead of the first pass (see
// ChunkFaults), by `helpers` threads: one call per chunk where the system has one, else a write
// of a zero byte into each page of the chunk, which nobody has written yet.
class TableFaults {
 public:
  // Chunks of about 2 MiB; below a few of them a thread costs more than it saves.
  static constexpr std::size_t kChunkBytes = kHugePage;
  static constexpr std::size_t kMinChunks = 4;

  // chunkBytes divides into whole blocks; the last chunk may be shorter.
  TableFaults(Prefault mode, std::size_t helpers, std::uint8_t* table, std::size_t size,
              std::size_t chunkBytes)
      : table_(table),
        size_(size),
        chunkBytes_(chunkBytes),
        populate_(mode == Prefault::Populate),
        chunks_(
            chunkCount(size, chunkBytes), faultChunk, this,
            mode != Prefault::None && chunkCount(size, chunkBytes) >= kMinChunks ? helpers : 0) {}

  // The first pass is about to write into chunk c (in increasing order).
  void enter(std::size_t c) { chunks_.enter(c); }
  void stop() { chunks_.stop(); }

 private:
  static std::size_t chunkCount(std::size_t size, std::size_t chunkBytes) {
    return (size + chunkBytes - 1) / chunkBytes;
  }
  static void faultChunk(void* self, std::size_t c) { static_cast<TableFaults*>(self)->fault(c); }

  void fault(std::size_t c) {
    std::uint8_t* start = table_ + c * chunkBytes_;
    const std::size_t length = std::min(chunkBytes_, size_ - c * chunkBytes_);
    // Faults the pages in as writes would, without writing: where the
    // system has it, one call per chunk instead of a fault per page.
    if (populate_.load(std::memory_order_relaxed)) {
      if (sys::populate(start, length)) return;
      // An older kernel, or none: touch by hand from here on.
      populate_.store(false, std::memory_order_relaxed);
    }
    // The chunk's first byte, then the first byte of every page that starts
    // in it: all inside the chunk.
    auto* bytes = static_cast<volatile std::uint8_t*>(start);
    bytes[0] = 0;
    const std::size_t skip = (page_ - reinterpret_cast<std::uintptr_t>(start) % page_) % page_;
    for (std::size_t i = skip == 0 ? page_ : skip; i < length; i += page_) bytes[i] = 0;
  }

  std::uint8_t* const table_;
  const std::size_t size_;
  const std::size_t chunkBytes_;
  const std::size_t page_ = sys::pageSize();
  std::atomic<bool> populate_;
  // Last: its helper threads, which call fault, are joined before the rest goes.
  ChunkFaults chunks_;
};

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

std::span<const RomixKernel* const> libraryRomixKernels() { return kKernels; }

namespace {

// The first kernel of the library's order that this processor runs.
const RomixKernel& firstThatRuns() {
  static const RomixKernel& first = *[] {
    for (const RomixKernel* k : kKernels) {
      if (k->runsHere()) return k;
    }
    return &kScalar;
  }();
  return first;
}

// The winner of the process's kernel race, null until one has run.
std::atomic<const RomixKernel*>& raceWinner() {
  static std::atomic<const RomixKernel*> winner{nullptr};
  return winner;
}

// Each kernel runs the first pass over this much of the table per turn, and
// gets this many turns; its best turn counts, against interruptions and its
// own first turns, which run slower. With 3 turns the race picked AVX-512
// over the scalar kernel in 1 of 10 processes on a Zen 5; with 5 the best
// turns were 72-90 us against 109-112 us in 12 of 12. Five turns of the
// three kernels fit in the first 2 MiB chunk at r = 8.
constexpr std::size_t kRaceTurnBytes = std::size_t{128} << 10;
constexpr int kRaceTurns = 5;

// The first pass from block `from` on, in turns of the kernels this
// processor runs, each turn timed: every kernel writes the same bytes, so
// the race costs only the turns run on the slower kernels (about a
// millisecond of a full-cost unlock). Returns the fastest and advances
// `from` past the blocks written; returns null, writing nothing, when the
// blocks from `from` to `to` leave too little room for the turns.
const RomixKernel* raceKernels(std::uint8_t* v, std::size_t r, std::uint64_t& from,
                               std::uint64_t to) {
  using Clock = std::chrono::steady_clock;
  struct Runner {
    const RomixKernel* kernel = nullptr;
    Clock::duration best = Clock::duration::max();
  };
  std::array<Runner, std::size(kKernels)> runners{};
  std::size_t count = 0;
  for (const RomixKernel* k : kKernels) {
    if (k->runsHere()) runners[count++].kernel = k;
  }
  if (count == 1) return runners[0].kernel;
  const std::uint64_t turn = std::max<std::size_t>(1, kRaceTurnBytes / (std::size_t{128} * r));
  if (to - from < turn * count * kRaceTurns) return nullptr;
  for (int round = 0; round < kRaceTurns; ++round) {
    // Each round starts with another kernel, so none always runs first.
    for (std::size_t i = 0; i < count; ++i) {
      Runner& runner = runners[(i + static_cast<std::size_t>(round)) % count];
      const Clock::time_point start = Clock::now();
      runner.kernel->fill(v, r, from, from + turn);
      runner.best = std::min(runner.best, Clock::now() - start);
      from += turn;
    }
  }
  const Runner* fastest = &runners[0];
  for (std::size_t k = 1; k < count; ++k) {
    if (runners[k].best < fastest->best) fastest = &runners[k];
  }
  return fastest->kernel;
}

}  // namespace

const RomixKernel& chosenRomixKernel() {
  const RomixKernel* winner = raceWinner().load(std::memory_order_relaxed);
  return winner != nullptr ? *winner : firstThatRuns();
}

void resetRomixKernelChoice() { raceWinner().store(nullptr, std::memory_order_relaxed); }

namespace {

// scrypt on the given kernel, or, with kernel null, on the race's winner,
// racing the kernels first if no derivation of the process has raced yet.
Status derive(const RomixKernel* kernel, std::span<const std::uint8_t> password,
              std::span<const std::uint8_t> salt, std::uint64_t N, std::uint32_t r, std::uint32_t p,
              std::span<std::uint8_t> out, Prefault prefault, std::size_t helpers) {
  if (N < 2 || (N & (N - 1)) != 0 || r == 0 || p == 0) return invalidParameters();
  if (std::uint64_t{r} * p >= (std::uint64_t{1} << 30)) return invalidParameters();
  // N must stay below 2^(16r) (RFC 7914); only matters for r < 4.
  if (r < 4 && N >> (16 * r) != 0) return invalidParameters();
  const std::size_t block = std::size_t{128} * r;
  // Keeps every length handed to PBKDF2, the lanes' buffer included, below 2 GiB.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || out.size() > INT_MAX ||
      std::uint64_t{block} * p > INT_MAX) {
    return invalidParameters();
  }
  if (N > (SIZE_MAX - 2 * block) / block) return outOfMemory(ENOMEM);

  // Up to half a GiB for the p lanes a key file may ask for.
  SecretBytes b;
  try {
    b.resize(block * p);
  } catch (const std::bad_alloc&) {
    return outOfMemory(ENOMEM);
  }
  pbkdf2HmacSha256(password, salt, b);

  const std::size_t table = block * static_cast<std::size_t>(N);
  const sys::WorkArea region(table + 2 * block);
  if (region.error() != 0) return outOfMemory(region.error());
  std::uint8_t* v = region.data();
  std::uint8_t* x = v + table;
  std::uint8_t* y = x + block;
  const std::size_t perChunk = std::max<std::size_t>(1, TableFaults::kChunkBytes / block);
  if (helpers == 0) helpers = ChunkFaults::defaultHelpers();
  TableFaults faults(prefault, helpers, v, table, perChunk * block);
  bool race = false;
  if (kernel == nullptr) {
    kernel = raceWinner().load(std::memory_order_relaxed);
    race = kernel == nullptr;
    if (race) kernel = &firstThatRuns();
  }

  for (std::uint32_t lane = 0; lane < p; ++lane) {
    std::uint8_t* in = b.data() + block * lane;
    auto* words = reinterpret_cast<std::uint32_t*>(x);
    for (std::size_t k = 0; k < std::size_t{2} * r; ++k) {
      for (int s = 0; s < 16; ++s)
        words[16 * k + s] = load32(in + 64 * k + 4 * static_cast<std::size_t>(kDiagonal[s]));
    }
    if (lane == 0) {
      // The first pass meets fresh memory only once: chunk by chunk, in step
      // with the helpers that fault the pages in ahead of it.
      for (std::uint64_t c = 0, from = 0; from < N; ++c, from += perChunk) {
        faults.enter(c);
        const std::uint64_t to = std::min<std::uint64_t>(N, from + perChunk);
        std::uint64_t start = from;
        if (from == 0) {
          std::memcpy(v, x, block);
          start = 1;
          if (race) {
            // Within the first chunk, faulted in by now where a helper
            // runs; else with huge pages the copy above has faulted it all
            // in, and with small pages every turn takes as many faults.
            if (const RomixKernel* winner = raceKernels(v, r, start, to)) {
              kernel = winner;
              const RomixKernel* none = nullptr;
              raceWinner().compare_exchange_strong(none, winner, std::memory_order_relaxed);
            }
          }
        }
        kernel->fill(v, r, start, to);
      }
      faults.stop();
    } else {
      std::memcpy(v, x, block);
      kernel->fill(v, r, 1, N);
    }
    kernel->mix(x, v, y, r, N);
    for (std::size_t k = 0; k < std::size_t{2} * r; ++k) {
      for (int s = 0; s < 16; ++s)
        store32(in + 64 * k + 4 * static_cast<std::size_t>(kDiagonal[s]), words[16 * k + s]);
    }
  }
  // The table goes back to the kernel, which clears pages before reuse; the
  // two working blocks are the last state and are wiped here.
  SecureWipe(x, 2 * block);

  pbkdf2HmacSha256(password, b, out);
  return {};
}

}  // namespace

Status scryptWithKernel(const RomixKernel& kernel, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t> salt, std::uint64_t N, std::uint32_t r,
                        std::uint32_t p, std::span<std::uint8_t> out, Prefault prefault,
                        std::size_t helpers) {
  return derive(&kernel, password, salt, N, r, p, out, prefault, helpers);
}

Status scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
              std::uint64_t N, std::uint32_t r, std::uint32_t p, std::span<std::uint8_t> out) {
  return derive(nullptr, password, salt, N, r, p, out, Prefault::Populate, 0);
}

}  // namespace quorvane
