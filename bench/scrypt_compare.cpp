// Key unlock at full cost, side by side with OpenSSL's stock scrypt and with
// the floor of its computation.
//
// Every key EncryptKey writes makes DecryptKey run scrypt with N = 2^20,
// r = 8, p = 1 over 1 GiB. This program times DecryptKey of a freshly
// encrypted key against EVP_PBE_scrypt with the same parameters (the call
// Python's hashlib.scrypt makes, with OpenSSL's own allocator), and against
// salsa_floor (beside this program): the derivation's 2^25 chained Salsa20/8
// cores alone, in plain C, without the table. Each measurement runs in a
// process of its own, started fresh, so that its peak resident size is its
// own. Three conditions, each over ROUNDS rounds that alternate which side
// runs first (the floor always runs between the two):
//   - warm: each measured run straight after a run of the same side, the
//     steady state of repeated use;
//   - cold: each run after IDLE_SECONDS of idleness, as for a user who
//     unlocks a key now and then, or a build machine that signs once. On a
//     virtual machine whose host takes back the guest's free memory, the
//     first touch of 1 GiB then costs seconds;
//   - after another process: each run a few seconds after a process of
//     its own (the "hog" mode) wrote 1 GiB of fresh huge pages and exited.
//     Straight after, the next process finds that memory as the hog left
//     it; within a second or two such a machine's system hands the freed
//     memory back to the host (free page reporting), and the first touch is
//     as dear as after idleness: on a 15-processor EPYC guest the unlock's
//     system time was 0.04 s straight after, 1.1 s after 1 s, 2.1 s after 3 s.
// The floor needs no condition, having no table: it runs once a round,
// without warm-up or idle time. The ratios of a round are quorvane's time
// over OpenSSL's and over the floor's in that round; printed are the median
// ratios and their ranges, for every condition, each cold condition's time
// over the warm one's, the processor, the processors the process may run
// on, the helper threads that fault the table, and which ROMix kernel the
// library chose on this processor.
//
//   scrypt_compare [ROUNDS [IDLE_SECONDS]]     (defaults 3 and 20)
//
// It also checks the library's scrypt at that cost against the N = 2^20
// test vector of RFC 7914, which is too slow for the unit tests.
//
// The modes "encrypt FILE", "decrypt FILE", "openssl" and "vector" are the
// measured children, "hog" the process that uses and frees 1 GiB; each prints "SECONDS USER_SECONDS
// SYSTEM_SECONDS MAXRSS_KIB" on standard output. Wall time is what the goals are about; processor
// time is printed beside it, split into user time (the derivation) and system time (mostly the
// kernel faulting in and clearing the memory), because it is less disturbed when other work shares
// the machine.
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/mman.h>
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

#include "chunk_faults.hpp"
#include "quorvane/private_key.hpp"
#include "scrypt.hpp"
#include "sys/memory.hpp"
#include "sys/process.hpp"

extern char** environ;

namespace {

constexpr const char* kPassword = "correct horse battery staple";
constexpr double kGoalRatio = 0.40;       // to OpenSSL, cold and warm alike
constexpr double kGoalFloorRatio = 1.40;  // to the floor, cold and warm alike
constexpr double kGoalPeakMiB = 1.1 * 1024;
constexpr double kGoalColdRatio = 1.15;     // cold over warm, on 4 processors or more
constexpr unsigned kAfterOtherSeconds = 3;  // from another process's end to the measured run

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double secondsOf(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Prints a child's report: wall seconds of the measured call, user and
// system seconds (all threads) and peak resident size of the whole process.
void reportSelf(double seconds) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.6f %.6f %.6f %ld\n", seconds, secondsOf(usage.ru_utime), secondsOf(usage.ru_stime),
              usage.ru_maxrss);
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

// Another process's use of memory: 1 GiB of fresh huge pages (where the
// system gives them) written once, a byte a page, as any program's large
// allocation would be, and freed when the process ends.
int childHog() {
  constexpr std::size_t kSize = std::size_t{1} << 30;
  // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes -1 as its descriptor
  void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return fail("mmap of 1 GiB failed");
#if defined(MADV_HUGEPAGE)
  (void)madvise(p, kSize, MADV_HUGEPAGE);
#endif
  const Clock::time_point start = Clock::now();
  auto* bytes = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < kSize; i += 4096) bytes[i] = 1;
  const double seconds = secondsSince(start);
  munmap(p, kSize);
  reportSelf(seconds);
  return 0;
}

struct Measurement {
  double seconds = 0;
  double user = 0;
  double system = 0;
  long maxRssKiB = 0;
};

std::string floorProgram() {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return "salsa_floor";
  self.resize(static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "salsa_floor";
}

// Runs this program in one of its child modes, or with args {"floor"} the
// floor program, and reads its report.
bool runChild(const std::vector<std::string>& args, Measurement& m) {
  const bool isFloor = args.size() == 1 && args[0] == "floor";
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  std::string program = isFloor ? floorProgram() : "/proc/self/exe";
  argv.push_back(program.data());
  std::vector<std::string> copies = isFloor ? std::vector<std::string>{"child"} : args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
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
  std::istringstream(output) >> m.seconds >> m.user >> m.system >> m.maxRssKiB;
  return m.seconds > 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The runs of one side under one condition.
struct Series {
  std::vector<double> wall, user, system;
  long peakKiB = 0;

  void add(const Measurement& m) {
    wall.push_back(m.seconds);
    user.push_back(m.user);
    system.push_back(m.system);
    peakKiB = std::max(peakKiB, m.maxRssKiB);
  }
};

// Both sides and the floor under one condition, and the ratios of each round.
struct Comparison {
  Series ours, theirs, floor;
  std::vector<double> ratios, cpuRatios, floorRatios, floorCpuRatios;
};

// What comes before each measured run.
enum class Before { WarmUp, Idle, OtherProcess };

// One round of a condition: prepare (the warm-up run, the idle wait, or
// another process's use of 1 GiB) and then the measured run, for each side
// in turn.
bool runRound(const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
              bool opensslFirst, Before before, int idleSeconds, Comparison& c) {
  auto measure = [&](const std::vector<std::string>& args, Measurement& m) {
    Measurement dropped;  // the figures of what prepares the run
    switch (before) {
      case Before::WarmUp:
        if (!runChild(args, dropped)) return false;
        break;
      case Before::Idle:
        sleep(static_cast<unsigned>(idleSeconds));
        break;
      case Before::OtherProcess:
        if (!runChild({"hog"}, dropped)) return false;
        sleep(kAfterOtherSeconds);
        break;
    }
    return runChild(args, m);
  };
  Measurement a, b, f;
  bool ok = measure(opensslFirst ? theirs : ours, opensslFirst ? b : a);
  ok = ok && runChild({"floor"}, f);
  ok = ok && measure(opensslFirst ? ours : theirs, opensslFirst ? a : b);
  if (!ok) {
    fail("a measured run failed");
    return false;
  }
  c.ours.add(a);
  c.theirs.add(b);
  c.floor.add(f);
  c.ratios.push_back(a.seconds / b.seconds);
  c.cpuRatios.push_back((a.user + a.system) / (b.user + b.system));
  c.floorRatios.push_back(a.seconds / f.seconds);
  c.floorCpuRatios.push_back((a.user + a.system) / (f.user + f.system));
  return true;
}

void printSide(const char* label, const Series& s) {
  std::printf("    %-10s %7.3f s   user %6.3f s  sys %6.3f s  (wall %.2f to %.2f s)\n", label,
              median(s.wall), median(s.user), median(s.system),
              *std::min_element(s.wall.begin(), s.wall.end()),
              *std::max_element(s.wall.begin(), s.wall.end()));
}

void printRatio(const char* label, const std::vector<double>& ratios,
                const std::vector<double>& cpuRatios, double goal) {
  const double ratio = median(ratios);
  std::printf("    %-13s %5.2f median, range %.2f to %.2f, goal <= %.2f %s (processor time %.2f)\n",
              label, ratio, *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), goal,
              ratio <= goal ? "met" : "MISSED", median(cpuRatios));
}

void printCondition(const char* title, const Comparison& c) {
  std::printf("  %s\n", title);
  printSide("quorvane", c.ours);
  printSide("OpenSSL", c.theirs);
  printSide("floor", c.floor);
  printRatio("to OpenSSL", c.ratios, c.cpuRatios, kGoalRatio);
  printRatio("to the floor", c.floorRatios, c.floorCpuRatios, kGoalFloorRatio);
}

// "0.45 (0.41 to 0.50)", or "not run".
std::string summary(const std::vector<double>& ratios) {
  if (ratios.empty()) return "not run";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f (%.2f to %.2f)", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  return text;
}

// The kernel scrypt chose, and those it could not run here. Each process
// races the kernels in its first large derivation; this one runs a 16 MiB
// derivation to race them as every unlock below does for itself.
void printKernel() {
  std::array<std::uint8_t, 64> out{};
  const std::array<std::uint8_t, 16> salt{};
  if (!quorvane::scrypt(salt, salt, std::uint64_t{1} << 14, 8, 1, out).ok()) {
    std::printf("  (scrypt failed: no kernel race)\n");
  }
  std::string notRun;
  for (const quorvane::RomixKernel* k : quorvane::libraryRomixKernels()) {
    if (!k->runsHere()) notRun += std::string(notRun.empty() ? "" : ", ") + k->name;
  }
  std::printf("  ROMix kernel chosen on this processor (the fastest in a race): %s",
              quorvane::chosenRomixKernel().name);
  if (!notRun.empty()) std::printf(" (not available here: %s)", notRun.c_str());
  std::printf("\n");
}

// The processor's name as the system gives it, with its family and model
// (virtual machines often name no more than the maker).
std::string processorName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, name, family, model;
  auto value = [&line] {
    const std::size_t colon = line.find(':');
    return colon == std::string::npos ? std::string()
                                      : line.substr(line.find_first_not_of(' ', colon + 1));
  };
  while (std::getline(in, line) && !line.empty()) {
    if (line.rfind("model name", 0) == 0)
      name = value();
    else if (line.rfind("cpu family", 0) == 0)
      family = value();
    else if (line.rfind("model\t", 0) == 0)
      model = value();
  }
  if (name.empty()) return "unknown processor";
  if (!family.empty() && !model.empty()) name += " (family " + family + " model " + model + ")";
  return name;
}

// Each cold run's time over the warm runs' median.
std::vector<double> overWarm(const Series& cold, const Series& warm) {
  std::vector<double> ratios;
  const double reference = median(warm.wall);
  for (double seconds : cold.wall) ratios.push_back(seconds / reference);
  return ratios;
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
  const std::size_t processors = quorvane::sys::availableProcessors();
  const std::string processor = processorName();
  std::printf(
      "  processor %s, %zu processors this process may run on, %zu helper threads fault the "
      "table\n",
      processor.c_str(), processors, quorvane::ChunkFaults::defaultHelpers());
  printKernel();
  std::printf("  scrypt, RFC 7914 vector N=2^20 r=8 p=1   %7.3f s  (matches)\n", vector.seconds);
  std::printf("  EncryptKey                                %7.3f s\n", encrypt.seconds);
  std::fflush(stdout);

  Comparison warm, cold, afterOther;
  for (int i = 0; i < rounds; ++i) {
    if (!runRound(ours, theirs, i % 2 == 0, Before::WarmUp, 0, warm)) return 1;
  }
  for (int i = 0; i < rounds; ++i) {
    if (!runRound(ours, theirs, i % 2 != 0, Before::OtherProcess, 0, afterOther)) return 1;
  }
  for (int i = 0; i < rounds && idleSeconds > 0; ++i) {
    if (!runRound(ours, theirs, i % 2 == 0, Before::Idle, idleSeconds, cold)) return 1;
  }
  std::remove(keyPath.c_str());
  rmdir(dir);

  std::printf(
      "  DecryptKey against EVP_PBE_scrypt and the floor, medians of %d rounds (each round "
      "alternates which runs first):\n",
      rounds);
  printCondition("warm: each run straight after a run of its own", warm);
  char coldTitle[64];
  std::snprintf(coldTitle, sizeof coldTitle, "cold: each run after %d s idle", idleSeconds);
  if (idleSeconds > 0) printCondition(coldTitle, cold);
  char otherTitle[96];
  std::snprintf(otherTitle, sizeof otherTitle,
                "cold: each run %u s after another process wrote and freed 1 GiB",
                kAfterOtherSeconds);
  printCondition(otherTitle, afterOther);
  const long peakKiB = std::max({warm.ours.peakKiB, cold.ours.peakKiB, afterOther.ours.peakKiB});
  const double peakMiB = static_cast<double>(peakKiB) / 1024.0;
  std::printf("  peak memory %.0f MiB (OpenSSL %.0f MiB), goal < %.0f MiB: %s\n", peakMiB,
              static_cast<double>(std::max(warm.theirs.peakKiB, cold.theirs.peakKiB)) / 1024.0,
              kGoalPeakMiB, peakMiB < kGoalPeakMiB ? "met" : "MISSED");
  // Lines that sum it up, for the eye and for scripts.
  std::printf(
      "  UNLOCK RATIO TO OPENSSL:   cold %s, after another process %s, warm %s; goal <= %.2f\n",
      summary(cold.ratios).c_str(), summary(afterOther.ratios).c_str(),
      summary(warm.ratios).c_str(), kGoalRatio);
  std::printf(
      "  UNLOCK RATIO TO THE FLOOR: cold %s, after another process %s, warm %s; goal <= %.2f; "
      "kernel %s\n",
      summary(cold.floorRatios).c_str(), summary(afterOther.floorRatios).c_str(),
      summary(warm.floorRatios).c_str(), kGoalFloorRatio, quorvane::chosenRomixKernel().name);
  const std::vector<double> idleOverWarm = overWarm(cold.ours, warm.ours);
  const std::vector<double> otherOverWarm = overWarm(afterOther.ours, warm.ours);
  const bool goalApplies = processors >= 4;
  const bool met = (idleOverWarm.empty() || median(idleOverWarm) <= kGoalColdRatio) &&
                   median(otherOverWarm) <= kGoalColdRatio;
  std::printf(
      "  UNLOCK RATIO COLD TO WARM: after idle %s, after another process %s; goal <= %.2f on 4 "
      "processors or more: %s; warm %.3f s; %s, %zu processors, %zu helpers\n",
      summary(idleOverWarm).c_str(), summary(otherOverWarm).c_str(), kGoalColdRatio,
      !goalApplies ? "not applicable"
      : met        ? "met"
                   : "MISSED",
      median(warm.ours.wall), processor.c_str(), processors,
      quorvane::ChunkFaults::defaultHelpers());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "encrypt" && argc == 3) return childEncrypt(argv[2]);
  if (mode == "decrypt" && argc == 3) return childDecrypt(argv[2]);
  if (mode == "openssl" && argc == 2) return childOpenSsl();
  if (mode == "vector" && argc == 2) return childVector();
  if (mode == "hog" && argc == 2) return childHog();
  int rounds = 3;
  int idleSeconds = 20;
  if (argc >= 2) rounds = std::atoi(argv[1]);
  if (argc == 3) idleSeconds = std::atoi(argv[2]);
  if (argc > 3 || rounds < 1 || idleSeconds < 0) {
    std::fprintf(stderr, "usage: scrypt_compare [ROUNDS [IDLE_SECONDS]]\n");
    return 2;
  }
  return compare(rounds, idleSeconds);
}
