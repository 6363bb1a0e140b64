// What verifying every signature before it is given out costs a file key,
// in the library alone: SignFile (hash, two signatures, both verified under
// the public key, the text) against the same work without the two
// verifications, over 1000 files of 1 KiB and over one file of 1 GiB, from
// the page cache, on one thread. The two verifications alone are timed
// beside; bench/verify_cost.sh sets them against whole -S commands.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blake2b.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"
#include "quorvane/stream.hpp"

namespace {

using quorvane::PrivateKey;

constexpr const char* kTrusted = "timestamp:1700000000\tfilename:f";
constexpr const char* kUntrusted = "signature from quorvane secret key";

// The files, made once in a directory of this run's own under TMPDIR and
// removed at exit.
class Files {
 public:
  Files() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvane-sign-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // count files of size bytes each, made the first time they are asked for.
  const std::vector<std::string>& get(std::size_t count, std::size_t size) {
    const std::string key = std::to_string(count) + "x" + std::to_string(size);
    std::vector<std::string>& paths = made_[key];
    if (!paths.empty()) return paths;
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::size_t n = 0; n < count; ++n) {
      paths.push_back(dir_ + "/" + key + "-" + std::to_string(n));
      std::ofstream out(paths.back(), std::ios::binary);
      block[0] = static_cast<char>(n);  // no two files alike
      for (std::size_t written = 0; written < size; written += block.size()) {
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min(size - written, block.size())));
      }
    }
    return paths;
  }

 private:
  std::string dir_;
  std::map<std::string, std::vector<std::string>> made_;
};

Files& files() {
  static Files f;
  return f;
}

const PrivateKey& key() {
  static const PrivateKey k = quorvane::GenerateKey(quorvane::SystemRandom()).value().privateKey;
  return k;
}

// The signing as it was before each signature was verified: the file hashed
// in the library's block size, the digest and the comment signed, the text made.
std::string signUnverified(const std::string& path) {
  quorvane::FileStream file = quorvane::FileStream::Open(path).value();
  quorvane::Blake2b512 hash;
  std::vector<std::uint8_t> block(256 << 10);
  for (;;) {
    const quorvane::ReadResult r = file.Read(block);
    hash.Update(std::span(block).first(r.n));
    if (r.error) std::abort();
    if (r.eof) break;
  }
  const quorvane::Digest512 digest = hash.Digest().value();
  quorvane::Signature sig;
  sig.Algorithm = quorvane::AlgorithmPrehashed;
  sig.KeyID = key().ID();
  sig.TrustedComment = kTrusted;
  sig.UntrustedComment = kUntrusted;
  sig.Signature = key().SignMessage(digest).value();
  std::vector<std::uint8_t> comment(sig.Signature.begin(), sig.Signature.end());
  comment.insert(comment.end(), sig.TrustedComment.begin(), sig.TrustedComment.end());
  sig.CommentSignature = key().SignMessage(comment).value();
  return sig.MarshalText().value();
}

void BM_SignFiles(benchmark::State& state) {
  const auto& paths = files().get(static_cast<std::size_t>(state.range(0)),
                                  static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    for (const std::string& path : paths) {
      benchmark::DoNotOptimize(quorvane::SignFile(key(), path, kTrusted, kUntrusted).value());
    }
  }
}

void BM_SignFilesUnverified(benchmark::State& state) {
  const auto& paths = files().get(static_cast<std::size_t>(state.range(0)),
                                  static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    for (const std::string& path : paths) benchmark::DoNotOptimize(signUnverified(path));
  }
}

// The reference first: the files go into the page cache before either is timed.
BENCHMARK(BM_SignFilesUnverified)->Args({1000, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignFiles)->Args({1000, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignFilesUnverified)->Args({1, 1 << 30})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SignFiles)->Args({1, 1 << 30})->Unit(benchmark::kMillisecond)->Iterations(3);

// What the check adds per file: the two verifications alone.
void BM_TwoVerifications(benchmark::State& state) {
  const quorvane::PublicKey pub = key().Public();
  std::array<std::uint8_t, 64> digest{};
  const std::array<std::uint8_t, 64> first = key().SignMessage(digest).value();
  std::vector<std::uint8_t> comment(first.begin(), first.end());
  comment.insert(comment.end(), kTrusted, kTrusted + std::char_traits<char>::length(kTrusted));
  const std::array<std::uint8_t, 64> second = key().SignMessage(comment).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_sign_verify_detached(first.data(), digest.data(), digest.size(),
                                                         pub.Bytes().data()));
    benchmark::DoNotOptimize(crypto_sign_verify_detached(second.data(), comment.data(),
                                                         comment.size(), pub.Bytes().data()));
  }
}
BENCHMARK(BM_TwoVerifications)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
