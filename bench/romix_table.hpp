// The table the ROMix benchmarks run over: N = 2^20 blocks of r = 8 and two
// working blocks after them, on huge pages as scrypt's own table, faulted in
// once, before any clock starts.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvane::bench {

constexpr std::size_t kRomixR = 8;
constexpr std::size_t kRomixBlock = 128 * kRomixR;
constexpr int kRomixLogN = 20;

// The table, or null if it cannot be had.
inline std::uint8_t* romixTable() {
  static std::uint8_t* const memory = [] {
    const std::size_t huge = std::size_t{2} << 20;
    const std::size_t size = (kRomixBlock << kRomixLogN) + 2 * kRomixBlock;
    void* p =
        // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes -1 as its descriptor
        mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return static_cast<std::uint8_t*>(nullptr);
    auto* aligned =
        static_cast<std::uint8_t*>(p) + (huge - reinterpret_cast<std::uintptr_t>(p) % huge) % huge;
    (void)madvise(aligned, size / huge * huge, MADV_HUGEPAGE);
    std::memset(aligned, 0x5a, size);
    return aligned;
  }();
  return memory;
}

}  // namespace quorvane::bench
