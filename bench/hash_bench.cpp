// BLAKE2b-512 throughput over 1 MiB buffers: OpenSSL's EVP digest against
// libsodium's crypto_generichash, and the library's Blake2b512 (which uses
// the faster of the two on this processor, chosen by timing both on the
// first large input) for comparison; its label names the library chosen.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

#include "blake2b.hpp"

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::vector<std::uint8_t> buffer() {
  std::vector<std::uint8_t> b(kBufferSize);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

void BM_OpenSslEvp(benchmark::State& state) {
  const std::vector<std::uint8_t> data = buffer();
  EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[64];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}
BENCHMARK(BM_OpenSslEvp);

void BM_SodiumGenerichash(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const std::vector<std::uint8_t> data = buffer();
  unsigned char out[64];
  for (auto _ : state) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, sizeof out);
    crypto_generichash_update(&st, data.data(), data.size());
    crypto_generichash_final(&st, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}
BENCHMARK(BM_SodiumGenerichash);

void BM_Blake2b512(benchmark::State& state) {
  const std::vector<std::uint8_t> data = buffer();
  for (auto _ : state) {
    quorvane::Blake2b512 h;
    h.Update(data);
    benchmark::DoNotOptimize(h.Digest());
  }
  state.SetLabel(quorvane::blake2b512EngineName(quorvane::blake2b512Engine()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}
BENCHMARK(BM_Blake2b512);

}  // namespace

BENCHMARK_MAIN();
