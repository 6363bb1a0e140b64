// Key unlock at full cost, side by side with OpenSSL's stock scrypt.
//
// Every key EncryptKey writes makes DecryptKey run scrypt with N = 2^20,
// r = 8, p = 1 over 1 GiB. This program times DecryptKey of a freshly
// encrypted key against EVP_PBE_scrypt with the same parameters (the call
// Python's hashlib.scrypt makes, with OpenSSL's own allocator), alternating
// the two over several rounds. Each measurement runs in a process of its
// own, started fresh, so that its peak resident size is its own.
//
//   scrypt_compare [ROUNDS [IDLE_SECONDS]]
//
// prints both times, their ratio and peak memory: the medians of ROUNDS
// (default 3) runs of each side, each after a warm-up run of its own, and
// then one run of each after IDLE_SECONDS (default 15, 0 skips) of idleness.
//
// It also checks the library's scrypt at that cost against the N = 2^20
// test vector of RFC 7914, which is too slow for the unit tests.
//
// The modes "encrypt FILE", "decrypt FILE", "openssl" and "vector" are the
// measured children; each prints "SECONDS CPU_SECONDS MAXRSS_KIB" on standard output.
// Wall time is what the goal is about; processor time is printed beside it
// because it is less disturbed when other work shares the machine.
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/private_key.hpp"
#include "scrypt.hpp"

extern char** environ;

namespace {

constexpr const char* kPassword = "correct horse battery staple";
constexpr double kGoalRatio = 0.5;
constexpr double kGoalPeakMiB = 1.1 * 1024;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Prints a child's report: wall seconds of the measured call, processor
// seconds and peak resident size of the whole process.
void reportSelf(double seconds) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.6f %.6f %ld\n", seconds, cpu, usage.ru_maxrss);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "scrypt_compare: %s\n", message.c_str());
  return 1;
}

int childEncrypt(const char* path) {
  quorvane::Result<quorvane::KeyPair> pair = quorvane::GenerateKey(quorvane::SystemRandom());
  if (!pair.ok()) return fail(pair.error().text());
  const Clock::time_point start = Clock::now();
  quorvane::Result<std::string> text = quorvane::EncryptKey(kPassword, pair->privateKey);
  const double seconds = secondsSince(start);
  if (!text.ok()) return fail(text.error().text());
  std::ofstream(path, std::ios::binary) << text.value();
  reportSelf(seconds);
  return 0;
}

int childDecrypt(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Clock::time_point start = Clock::now();
  quorvane::Result<quorvane::PrivateKey> key = quorvane::DecryptKey(kPassword, text);
  const double seconds = secondsSince(start);
  if (!key.ok()) return fail(key.error().text());
  reportSelf(seconds);
  return 0;
}

int childOpenSsl() {
  const std::array<unsigned char, 32> salt{};
  std::array<unsigned char, 104> out{};
  const Clock::time_point start = Clock::now();
  const int ok = EVP_PBE_scrypt(kPassword, std::strlen(kPassword), salt.data(), salt.size(),
                                std::uint64_t{1} << 20, 8, 1, 0x7fffffff, out.data(), out.size());
  const double seconds = secondsSince(start);
  if (ok != 1) return fail("EVP_PBE_scrypt failed");
  reportSelf(seconds);
  return 0;
}

// scrypt("pleaseletmein", "SodiumChloride", N = 2^20, r = 8, p = 1), 64 bytes.
int childVector() {
  static const unsigned char kWant[64] = {
      0x21, 0x01, 0xcb, 0x9b, 0x6a, 0x51, 0x1a, 0xae, 0xad, 0xdb, 0xbe, 0x09, 0xcf,
      0x70, 0xf8, 0x81, 0xec, 0x56, 0x8d, 0x57, 0x4a, 0x2f, 0xfd, 0x4d, 0xab, 0xe5,
      0xee, 0x98, 0x20, 0xad, 0xaa, 0x47, 0x8e, 0x56, 0xfd, 0x8f, 0x4b, 0xa5, 0xd0,
      0x9f, 0xfa, 0x1c, 0x6d, 0x92, 0x7c, 0x40, 0xf4, 0xc3, 0x37, 0x30, 0x40, 0x49,
      0xe8, 0xa9, 0x52, 0xfb, 0xcb, 0xf4, 0x5c, 0x6f, 0xa7, 0x7a, 0x41, 0xa4};
  const std::string password = "pleaseletmein", salt = "SodiumChloride";
  std::array<std::uint8_t, 64> out{};
  const Clock::time_point start = Clock::now();
  quorvane::Status st =
      quorvane::scrypt({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                       {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()},
                       std::uint64_t{1} << 20, 8, 1, out);
  const double seconds = secondsSince(start);
  if (!st.ok()) return fail(st.error().text());
  if (std::memcmp(out.data(), kWant, sizeof kWant) != 0) return fail("RFC 7914 vector mismatch");
  reportSelf(seconds);
  return 0;
}

struct Measurement {
  double seconds = 0;
  double cpuSeconds = 0;
  long maxRssKiB = 0;
};

// Runs this program in one of its child modes and reads its report.
bool runChild(const std::vector<std::string>& args, Measurement& m) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  std::string self = "/proc/self/exe";
  argv.push_back(self.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return false;
  }
  std::string output;
  char buf[256];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) output.append(buf, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::istringstream(output) >> m.seconds >> m.cpuSeconds >> m.maxRssKiB;
  return m.seconds > 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One measured run of a side, after a warm-up run of the same side whose
// figures are dropped: each side then meets memory as its own previous run
// left it, the steady state of repeated use.
bool measureWarm(const std::vector<std::string>& args, Measurement& m) {
  Measurement warmUp;
  return runChild(args, warmUp) && runChild(args, m);
}

void printLine(const char* label, const Measurement& m, const char* note) {
  std::printf("%-44s %7.3f s  cpu %7.3f s  peak %5.0f MiB  %s\n", label, m.seconds, m.cpuSeconds,
              m.maxRssKiB / 1024.0, note);
}

int compare(int rounds, int idleSeconds) {
  char dir[] = "/tmp/scrypt_compare.XXXXXX";
  if (mkdtemp(dir) == nullptr) return fail("cannot make a temporary directory");
  const std::string keyPath = std::string(dir) + "/key";
  const std::vector<std::string> ours = {"decrypt", keyPath}, theirs = {"openssl"};

  Measurement vector;
  if (!runChild({"vector"}, vector)) return fail("scrypt does not give the RFC 7914 N=2^20 vector");
  Measurement encrypt;
  if (!runChild({"encrypt", keyPath}, encrypt)) return fail("encrypting a key failed");

  std::vector<double> oursWall, theirsWall, oursCpu, theirsCpu;
  long oursPeak = 0, theirsPeak = 0;
  for (int i = 0; i < rounds; ++i) {
    Measurement a, b;
    // Alternate the order so that neither side always runs first.
    const bool opensslFirst = i % 2 == 0;
    if (opensslFirst && !measureWarm(theirs, b)) return fail("OpenSSL scrypt failed");
    if (!measureWarm(ours, a)) return fail("DecryptKey failed");
    if (!opensslFirst && !measureWarm(theirs, b)) return fail("OpenSSL scrypt failed");
    oursWall.push_back(a.seconds);
    theirsWall.push_back(b.seconds);
    oursCpu.push_back(a.cpuSeconds);
    theirsCpu.push_back(b.cpuSeconds);
    oursPeak = std::max(oursPeak, a.maxRssKiB);
    theirsPeak = std::max(theirsPeak, b.maxRssKiB);
  }

  // After the machine has been idle a while, as for a user who unlocks a key
  // now and then. On a virtual machine whose host takes back free guest
  // memory, the huge pages then come back cold and cost more to touch.
  Measurement oursIdle, theirsIdle;
  if (idleSeconds > 0) {
    sleep(static_cast<unsigned>(idleSeconds));
    if (!runChild(ours, oursIdle)) return fail("DecryptKey failed");
    sleep(static_cast<unsigned>(idleSeconds));
    if (!runChild(theirs, theirsIdle)) return fail("OpenSSL scrypt failed");
  }
  std::remove(keyPath.c_str());
  rmdir(dir);

  const Measurement reference{median(theirsWall), median(theirsCpu), theirsPeak};
  const Measurement result{median(oursWall), median(oursCpu), oursPeak};
  const double ratio = result.seconds / reference.seconds;
  const double peakMiB = result.maxRssKiB / 1024.0;
  char note[64];

  printLine("scrypt, RFC 7914 vector N=2^20 r=8 p=1", vector, "(matches)");
  printLine("EncryptKey (N=2^20, r=8, p=1)", encrypt, "");
  printLine("OpenSSL EVP_PBE_scrypt, stock, same cost", reference, "(reference)");
  std::snprintf(note, sizeof note, "ratio %.2f (cpu %.2f)", ratio,
                result.cpuSeconds / reference.cpuSeconds);
  printLine("DecryptKey (N=2^20, r=8, p=1)", result, note);
  std::printf("medians of %d rounds, each run after a warm-up run of its own side;\n", rounds);
  std::printf("goal: ratio <= %.2f %s, peak < %.0f MiB %s\n", kGoalRatio,
              ratio <= kGoalRatio ? "(met)" : "(MISSED)", kGoalPeakMiB,
              peakMiB < kGoalPeakMiB ? "(met)" : "(MISSED)");
  if (idleSeconds > 0) {
    std::printf("after %d s idle (single runs):\n", idleSeconds);
    printLine("  OpenSSL EVP_PBE_scrypt, stock", theirsIdle, "(reference)");
    std::snprintf(note, sizeof note, "ratio %.2f", oursIdle.seconds / theirsIdle.seconds);
    printLine("  DecryptKey", oursIdle, note);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "encrypt" && argc == 3) return childEncrypt(argv[2]);
  if (mode == "decrypt" && argc == 3) return childDecrypt(argv[2]);
  if (mode == "openssl" && argc == 2) return childOpenSsl();
  if (mode == "vector" && argc == 2) return childVector();
  int rounds = 3;
  int idleSeconds = 15;
  if (argc >= 2) rounds = std::atoi(argv[1]);
  if (argc == 3) idleSeconds = std::atoi(argv[2]);
  if (argc > 3 || rounds < 1 || idleSeconds < 0) {
    std::fprintf(stderr, "usage: scrypt_compare [ROUNDS [IDLE_SECONDS]]\n");
    return 2;
  }
  return compare(rounds, idleSeconds);
}
