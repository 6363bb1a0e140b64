// The tag -V -o keeps of each 256 KiB block of its copy, made once when the
// block is written and once when it is read back: BlockMac (ChaCha20-Poly1305
// over the block as associated data) through OpenSSL and through libsodium,
// against the keyed BLAKE2b-128 of the index and the block it replaced.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "spool.hpp"

namespace {

using quorvane::SecretArray;
using quorvane::cmd::BlockMac;
using quorvane::cmd::Spool;

SecretArray<BlockMac::kKeySize> benchKey() {
  SecretArray<BlockMac::kKeySize> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 29 + 3);
  return key;
}

std::vector<std::uint8_t> benchBlock() {
  std::vector<std::uint8_t> block(Spool::kTagBlock);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131);
  return block;
}

void run(benchmark::State& state, bool sodiumOnly) {
  const BlockMac mac(benchKey());
  const std::vector<std::uint8_t> block = benchBlock();
  std::uint64_t index = 0;
  for (auto _ : state) {
    BlockMac::Bytes tag = mac.Tag(index++, block, sodiumOnly);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

void BM_BlockMacOpenSsl(benchmark::State& state) { run(state, false); }
void BM_BlockMacSodium(benchmark::State& state) { run(state, true); }

// What the tag was before: keyed BLAKE2b-128 of the index and the block,
// OpenSSL's (the faster of the two libraries' here).
void BM_KeyedBlake2bOpenSsl(benchmark::State& state) {
  const SecretArray<BlockMac::kKeySize> key = benchKey();
  const std::vector<std::uint8_t> block = benchBlock();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "BLAKE2BMAC", nullptr);
  EVP_MAC_CTX* keyed = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  std::size_t size = BlockMac::kTagSize;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_END};
  if (keyed == nullptr || EVP_MAC_init(keyed, key.data(), key.size(), params) != 1) {
    state.SkipWithError("no BLAKE2BMAC in this OpenSSL");
    EVP_MAC_CTX_free(keyed);
    EVP_MAC_free(mac);
    return;
  }
  std::uint64_t index = 0;
  for (auto _ : state) {
    std::array<std::uint8_t, 8> at{};
    for (std::size_t i = 0; i < at.size(); ++i) at[i] = static_cast<std::uint8_t>(index >> (8 * i));
    ++index;
    EVP_MAC_CTX* one = EVP_MAC_CTX_dup(keyed);
    BlockMac::Bytes tag{};
    std::size_t length = 0;
    EVP_MAC_update(one, at.data(), at.size());
    EVP_MAC_update(one, block.data(), block.size());
    EVP_MAC_final(one, tag.data(), &length, tag.size());
    EVP_MAC_CTX_free(one);
    benchmark::DoNotOptimize(tag);
  }
  EVP_MAC_CTX_free(keyed);
  EVP_MAC_free(mac);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

BENCHMARK(BM_KeyedBlake2bOpenSsl);
BENCHMARK(BM_BlockMacOpenSsl);
BENCHMARK(BM_BlockMacSodium);

}  // namespace

BENCHMARK_MAIN();
