// Where the time of ROMix goes, N = 2^20 and r = 8, for each kernel that this
// processor runs, each part 2^20 BlockMix:
//   BM_Chain  chained BlockMix over a few blocks that stay in the first-level
//             cache: the kernel's computation alone, without the table;
//   BM_Fill   the first pass, writing the table (faulted in beforehand);
//   BM_Mix    the second pass, reading a random block of it at every step.
// Fill against Chain is the cost of writing the table, Mix against Fill
// that of waiting for the random blocks (the latency of memory, and of the
// address translation).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "romix_table.hpp"
#include "scrypt.hpp"

namespace {

constexpr std::size_t kR = quorvane::bench::kRomixR;
constexpr std::size_t kBlock = quorvane::bench::kRomixBlock;
constexpr int kLogN = quorvane::bench::kRomixLogN;
constexpr std::uint64_t kN = std::uint64_t{1} << kLogN;
// The chain runs in a ring of this many blocks, the last copied to the first.
constexpr std::uint64_t kRing = 32;

void chain(benchmark::State& state, const quorvane::RomixKernel* kernel) {
  alignas(64) static std::uint8_t ring[(kRing + 1) * kBlock];
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < kN; i += kRing) {
      std::memcpy(ring, ring + kRing * kBlock, kBlock);
      kernel->fill(ring, kR, 1, kRing + 1);
    }
    benchmark::DoNotOptimize(ring);
    benchmark::ClobberMemory();
  }
}

void fill(benchmark::State& state, const quorvane::RomixKernel* kernel) {
  std::uint8_t* v = quorvane::bench::romixTable();
  if (v == nullptr) {
    state.SkipWithError("no memory for the table");
    return;
  }
  for (auto _ : state) {
    kernel->fill(v, kR, 1, kN);
    benchmark::ClobberMemory();
  }
}

void mix(benchmark::State& state, const quorvane::RomixKernel* kernel) {
  std::uint8_t* v = quorvane::bench::romixTable();
  if (v == nullptr) {
    state.SkipWithError("no memory for the table");
    return;
  }
  std::uint8_t* x = v + kBlock * kN;
  kernel->fill(v, kR, 1, kN);
  for (auto _ : state) {
    kernel->mix(x, v, x + kBlock, kR, kN);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const quorvane::RomixKernel* kernel : quorvane::libraryRomixKernels()) {
    if (!kernel->runsHere()) continue;
    using Part = void (*)(benchmark::State&, const quorvane::RomixKernel*);
    const std::pair<const char*, Part> parts[] = {
        {"BM_Chain/", chain}, {"BM_Fill/", fill}, {"BM_Mix/", mix}};
    for (const auto& [name, part] : parts) {
      benchmark::RegisterBenchmark((name + std::string(kernel->name)).c_str(), part, kernel)
          ->Arg(kLogN)
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
