// What a trusted keys file of 1,000 keys costs a verification: reading and
// parsing it, and finding the signature's key in it. The reference is
// parsing one public key file, what -V -p does instead. The goal is well
// under 1 ms for the whole file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/private_key.hpp"
#include "quorvane/trusted_keys.hpp"

namespace {

constexpr int kKeys = 1000;

struct Keys {
  std::string text;
  std::vector<std::uint64_t> ids;
};

const Keys& keys() {
  static const Keys k = [] {
    Keys out;
    for (int i = 0; i < kKeys; ++i) {
      const quorvane::KeyPair pair = quorvane::GenerateKey(quorvane::SystemRandom()).value();
      out.text += "key-" + std::to_string(i) + " " + pair.publicKey.String() +
                  (i % 3 == 0 ? " valid-after=2020-01-01" : "") + "\n";
      out.ids.push_back(pair.publicKey.ID());
    }
    return out;
  }();
  return k;
}

void BM_ParsePublicKey(benchmark::State& state) {
  const std::string text = quorvane::GenerateKey(quorvane::SystemRandom())
                               .value()
                               .publicKey.MarshalText()
                               .value();
  for (auto _ : state) {
    quorvane::PublicKey key;
    benchmark::DoNotOptimize(key.UnmarshalText(text).ok());
  }
}
BENCHMARK(BM_ParsePublicKey);

// Parsing the whole file and finding one key in it: what -V -k adds.
void BM_ParseAndFind(benchmark::State& state) {
  const Keys& k = keys();
  std::size_t i = 0;
  for (auto _ : state) {
    quorvane::Result<quorvane::TrustedKeySet> set = quorvane::TrustedKeySet::Parse(k.text, "keys");
    benchmark::DoNotOptimize(set->Find(k.ids[i++ % k.ids.size()]));
  }
  state.SetLabel(std::to_string(kKeys) + " keys");
}
BENCHMARK(BM_ParseAndFind)->Unit(benchmark::kMicrosecond);

// The lookup alone, in a set already parsed.
void BM_Find(benchmark::State& state) {
  const Keys& k = keys();
  const quorvane::TrustedKeySet set = quorvane::TrustedKeySet::Parse(k.text, "keys").value();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(set.Find(k.ids[i++ % k.ids.size()]));
  state.SetLabel(std::to_string(kKeys) + " keys");
}
BENCHMARK(BM_Find);

}  // namespace

BENCHMARK_MAIN();
