// scrypt (RFC 7914): PBKDF2-HMAC-SHA256 around a Salsa20/8 ROMix that runs
// over memory backed by huge pages where the system offers them, faulted in
// by helper threads ahead of the pass that first writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quorvane/result.hpp"

namespace quorvane {

// Fills out with scrypt(password, salt, N, r, p). N must be a power of two
// above 1, r and p at least 1, r * p below 2^30. Fails on such parameter
// errors and when the working memory (128 * r * N bytes) cannot be had.
Status scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
              std::uint64_t N, std::uint32_t r, std::uint32_t p, std::span<std::uint8_t> out);

// One implementation of ROMix, in the two passes scrypt runs. A block is
// 128r bytes, 64-byte aligned: 2r parts of sixteen 32-bit words, each part's
// words in diagonal order (Salsa20 words 0 5 10 15 4 9 14 3 8 13 2 7 12 1 6
// 11), which lets vector code run a column round with one operation per step.
struct RomixKernel {
  const char* name;
  // Whether this processor has the instructions the kernel uses.
  bool (*runsHere)();
  // First pass over the table v, whose block 0 the caller sets to the
  // input: for i from `from` (at least 1) to to - 1,
  // block i = BlockMix(block i - 1).
  void (*fill)(std::uint8_t* v, std::size_t r, std::uint64_t from, std::uint64_t to);
  // Second pass: x = BlockMix(block n - 1), then n times
  // x = BlockMix(x xor block (Integerify(x) mod n)). y is a scratch block.
  void (*mix)(std::uint8_t* x, const std::uint8_t* v, std::uint8_t* y, std::size_t r,
              std::uint64_t n);
};

// The kernels built into this library, in the order of preference before
// any race (below), and last the portable scalar one (the only one on
// processors other than x86-64). Some need instructions that not every
// processor has (runsHere). Tests check each kernel the processor runs,
// benchmarks compare them.
std::span<const RomixKernel* const> libraryRomixKernels();

// The kernel scrypt runs. Which is fastest depends on the processor, so the
// first derivation of the process whose table is large enough (a few MiB)
// races the kernels this processor runs on the start of its first pass and
// keeps the winner for the process; before that, the first of
// libraryRomixKernels that this processor runs.
const RomixKernel& chosenRomixKernel();

// Forgets the race's winner, so that the next derivation races again; for
// tests.
void resetRomixKernelChoice();

// How the pages of a table of several megabytes are faulted in: by the
// first pass itself (None), or ahead of it by helper threads that write a
// byte into each page (Touch) or ask the kernel to populate them (Populate,
// with Touch where the kernel cannot). scrypt uses Populate.
enum class Prefault { None, Touch, Populate };

// scrypt with a given ROMix kernel, way of faulting in the table and number
// of helper threads that fault it (0: as many as scrypt starts, one fewer
// than the processors the process may run on, from 1 to 8), for tests and
// benchmarks.
Status scryptWithKernel(const RomixKernel& kernel, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t> salt, std::uint64_t N, std::uint32_t r,
                        std::uint32_t p, std::span<std::uint8_t> out,
                        Prefault prefault = Prefault::Populate, std::size_t helpers = 0);

}  // namespace quorvane
