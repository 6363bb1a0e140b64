// BLAKE2b-512 throughput of OpenSSL's EVP digest against libsodium's
// crypto_generichash, as a plain program that builds for Windows and Linux
// alike, so the same code is measured under wine and natively. It hashes
// SIZE MiB from a 1 MiB buffer, ROUNDS times each, and prints the best rate
// by the clock and by the thread's CPU time; on a busy machine the second is
// the fairer figure.
//   windows_hash_throughput [SIZE_MIB [ROUNDS]]
#include <openssl/evp.h>
#include <sodium.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t kBuffer = 1 << 20;
using Digest = std::array<std::uint8_t, 64>;

// CPU time of the calling thread, in seconds.
double threadCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

Digest openSsl(const std::vector<std::uint8_t>& data, long mib) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Digest out{};
  unsigned int len = 0;
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) std::exit(1);
  for (long i = 0; i < mib; ++i) EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  return out;
}

Digest sodium(const std::vector<std::uint8_t>& data, long mib) {
  crypto_generichash_state st;
  Digest out{};
  crypto_generichash_init(&st, nullptr, 0, out.size());
  for (long i = 0; i < mib; ++i) crypto_generichash_update(&st, data.data(), data.size());
  crypto_generichash_final(&st, out.data(), out.size());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (mib <= 0 || rounds <= 0 || sodium_init() < 0) {
    std::fputs("usage: windows_hash_throughput [SIZE_MIB [ROUNDS]]\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> data(kBuffer);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);

  struct Candidate {
    const char* name;
    Digest (*hash)(const std::vector<std::uint8_t>&, long);
    double best = 0;
    double bestCpu = 0;
    Digest digest{};
  };
  Candidate candidates[] = {{"openssl", openSsl}, {"libsodium", sodium}};
  // Alternated, so that a slow spell of a shared machine hits both.
  for (int r = 0; r < rounds; ++r) {
    for (Candidate& c : candidates) {
      const auto start = std::chrono::steady_clock::now();
      const double startCpu = threadCpuSeconds();
      c.digest = c.hash(data, mib);
      const double cpu = threadCpuSeconds() - startCpu;
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      c.best = std::max(c.best, static_cast<double>(mib) / took.count());
      if (cpu > 0) c.bestCpu = std::max(c.bestCpu, static_cast<double>(mib) / cpu);
    }
  }
  for (const Candidate& c : candidates) {
    std::printf("blake2b-512 %-9s %8.1f MiB/s, %8.1f MiB per CPU second (best of %d x %ld MiB)\n",
                c.name, c.best, c.bestCpu, rounds, mib);
  }
  if (candidates[0].digest != candidates[1].digest) {
    std::fputs("the two digests differ\n", stderr);
    return 1;
  }
  return 0;
}
