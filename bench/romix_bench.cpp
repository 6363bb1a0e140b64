// The ROMix kernels alone, at N = 2^17 and 2^20 with r = 8, over a table
// whose pages are faulted in before the clock starts (on huge pages, as
// scrypt's own table): each of the library's kernels that this processor
// runs. The reference is the portable scalar kernel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "romix_table.hpp"
#include "scrypt.hpp"

namespace {

constexpr std::size_t kR = quorvane::bench::kRomixR;
constexpr std::size_t kBlock = quorvane::bench::kRomixBlock;
constexpr int kMaxLogN = quorvane::bench::kRomixLogN;

void romix(benchmark::State& state, const quorvane::RomixKernel* kernel) {
  std::uint8_t* v = quorvane::bench::romixTable();
  if (v == nullptr) {
    state.SkipWithError("no memory for the table");
    return;
  }
  const std::uint64_t n = std::uint64_t{1} << state.range(0);
  std::uint8_t* x = v + (kBlock << kMaxLogN);
  std::uint8_t* y = x + kBlock;
  for (auto _ : state) {
    std::memcpy(v, x, kBlock);
    kernel->fill(v, kR, 1, n);
    kernel->mix(x, v, y, kR, n);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const quorvane::RomixKernel* kernel : quorvane::libraryRomixKernels()) {
    if (!kernel->runsHere()) {
      std::printf("BM_Romix/%s: not run, this processor lacks its instructions\n", kernel->name);
      continue;
    }
    benchmark::RegisterBenchmark((std::string("BM_Romix/") + kernel->name).c_str(), romix, kernel)
        ->Arg(17)
        ->Arg(kMaxLogN)
        ->MinTime(4)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
