// scrypt at N = 2^14 and 2^17, r = 8, p = 1: OpenSSL's stock EVP_PBE_scrypt
// (the reference), libsodium's, and the library's scrypt, also with each way
// of faulting in its table (none: the first pass takes the faults itself),
// and with 1, 2 and 8 helper threads faulting it (over memory the process
// had just freed, these show what the threads cost to start, not the
// cold unlock, which scrypt_compare measures).
// The ROMix kernels alone are compared by romix_bench, the full 1 GiB cost of
// a key unlock side by side with OpenSSL by scrypt_compare.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "scrypt.hpp"

namespace {

constexpr std::uint32_t kR = 8;
constexpr std::uint32_t kP = 1;
const std::string kPassword = "correct horse battery staple";
const std::array<std::uint8_t, 32> kSalt{};

// The benchmark argument is log2 of N: Arg(14) gives N = 16384, whose table takes 128 * 8 * 16384
// bytes = 16 MiB, and Arg(17) gives 128 MiB.
std::uint64_t costOf(const benchmark::State& state) { return std::uint64_t{1} << state.range(0); }

std::span<const std::uint8_t> passwordBytes() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

void BM_ScryptOpenSsl(benchmark::State& state) {
  std::array<unsigned char, 104> out{};
  for (auto _ : state) {
    // The limit 0x7fffffff, one byte under 2 GiB, replaces OpenSSL's default of 32 MiB, which
    // would refuse the 128 MiB table of N = 2^17.
    if (EVP_PBE_scrypt(kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(),
                       costOf(state), kR, kP, 0x7fffffff, out.data(), out.size()) != 1) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("EVP_PBE_scrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
// Rates are based on wall time, because the main thread's processor time would leave out waiting
// and work done in other threads.
BENCHMARK(BM_ScryptOpenSsl)->Arg(14)->Arg(17)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScryptSodium(benchmark::State& state) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure. Once the run is marked as skipped, the loop below does no iterations.
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  std::array<std::uint8_t, 104> out{};
  for (auto _ : state) {
    // The low-level call takes N, r and p directly, and returns 0 on success where OpenSSL returns
    // 1.
    if (crypto_pwhash_scryptsalsa208sha256_ll(
            reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size(), kSalt.data(),
            kSalt.size(), costOf(state), kR, kP, out.data(), out.size()) != 0) {
      state.SkipWithError("crypto_pwhash_scryptsalsa208sha256_ll failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ScryptSodium)->Arg(14)->Arg(17)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scrypt(benchmark::State& state) {
  std::array<std::uint8_t, 104> out{};
  for (auto _ : state) {
    if (!quorvane::scrypt(passwordBytes(), kSalt, costOf(state), kR, kP, out).ok()) {
      state.SkipWithError("scrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Scrypt)->Arg(14)->Arg(17)->Unit(benchmark::kMillisecond)->UseRealTime();

void scryptPrefault(benchmark::State& state, quorvane::Prefault prefault, std::size_t helpers) {
  const quorvane::RomixKernel& kernel = quorvane::chosenRomixKernel();
  std::array<std::uint8_t, 104> out{};
  for (auto _ : state) {
    if (!quorvane::scryptWithKernel(kernel, passwordBytes(), kSalt, costOf(state), kR, kP, out,
                                    prefault, helpers)
             .ok()) {
      state.SkipWithError("scrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, quorvane::Prefault> ways[] = {
      {"none", quorvane::Prefault::None},
      {"touch", quorvane::Prefault::Touch},
      {"populate", quorvane::Prefault::Populate}};
  for (const auto& [name, prefault] : ways) {
    benchmark::RegisterBenchmark((std::string("BM_ScryptPrefault/") + name).c_str(), scryptPrefault,
                                 prefault, std::size_t{0})
        ->Arg(14)
        ->Arg(17)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const std::size_t helpers : {1, 2, 8}) {
    benchmark::RegisterBenchmark(("BM_ScryptHelpers/" + std::to_string(helpers)).c_str(),
                                 scryptPrefault, quorvane::Prefault::Populate, helpers)
        ->Arg(14)
        ->Arg(17)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
