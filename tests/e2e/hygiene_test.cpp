// A program waiting for a password holds secrets (here the secret key it has
// just read): it must not be dumpable, and an abort must leave no core file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "quorvane/private_key.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// A case holding an unencrypted secret key that anyone may read.
void writeKey(const Case& c) {
  Result<KeyPair> pair = GenerateKey(SystemRandom());
  ASSERT_TRUE(pair.ok());
  c.write("sec.key", std::string(AsText(pair->privateKey.MarshalText().value())), 0644);
}

// Adding a password to an unencrypted key: the secret key is in memory while
// the new password is asked for on the terminal.
const std::vector<std::string> kAsksWithKeyInMemory = {"-C", "-s", "sec.key"};

// The kernel hands the files in /proc/PID to root when a process is not
// dumpable, and to the process's own user otherwise.
uid_t procOwner(pid_t pid) {
  struct stat st {};
  EXPECT_EQ(::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st), 0)
      << std::strerror(errno);
  return st.st_uid;
}

// Runs args (the program's, or a shell's) as the user nobody.
RunOptions asNobody(std::vector<std::string>& args, const std::string& program) {
  args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
  RunOptions o;
  o.program = "/usr/bin/setpriv";
  return o;
}

TEST(Hygiene, NotDumpableWhileAskingForAPassword) {
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  Case c;
  writeKey(c);

  // The same check on a process that stays dumpable sees nobody's ID.
  std::vector<std::string> shell = {"-c", "printf ready >/dev/tty; exec sleep 60"};
  PtySession probe(c, shell, asNobody(shell, "/bin/sh"));
  ASSERT_TRUE(probe.waitFor("ready")) << probe.terminal();
  EXPECT_EQ(procOwner(probe.pid()), kNobody);

  std::vector<std::string> args = kAsksWithKeyInMemory;
  PtySession s(c, args, asNobody(args, QUORVANE_BINARY));
  ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
  EXPECT_EQ(procOwner(s.pid()), 0u);
}

bool hasCoreFile(const Case& c) {
  for (const auto& e : fs::directory_iterator(c.dir()))
    if (e.path().filename().string().starts_with("core")) return true;
  return false;
}

// Soft and hard limit of a process's core file size, as /proc shows them.
std::pair<std::string, std::string> coreLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  const std::string label = "Max core file size";
  std::string line, soft, hard;
  while (std::getline(in, line))
    if (line.starts_with(label)) std::istringstream(line.substr(label.size())) >> soft >> hard;
  return {soft, hard};
}

// Lets the processes this test starts dump core, as far as the system allows.
class CoreFilesAllowed {
 public:
  CoreFilesAllowed() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = saved_.rlim_max;
    ::setrlimit(RLIMIT_CORE, &raised);
  }
  ~CoreFilesAllowed() { ::setrlimit(RLIMIT_CORE, &saved_); }
  CoreFilesAllowed(const CoreFilesAllowed&) = delete;
  CoreFilesAllowed& operator=(const CoreFilesAllowed&) = delete;

 private:
  rlimit saved_{};
};

TEST(Hygiene, AbortAtThePasswordPromptLeavesNoCoreFile) {
  CoreFilesAllowed allowed;
  {
    Case probe;
    RunOptions shell;
    shell.program = "/bin/sh";
    PtySession s(probe, {"-c", "printf ready >/dev/tty; exec sleep 60"}, shell);
    ASSERT_TRUE(s.waitFor("ready")) << s.terminal();
    s.kill(SIGABRT);
    s.finish();
    if (!hasCoreFile(probe)) GTEST_SKIP() << "this system writes no core files here";
  }

  Case c;
  writeKey(c);
  PtySession s(c, kAsksWithKeyInMemory);
  ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
  EXPECT_EQ(coreLimits(s.pid()), std::make_pair(std::string("0"), std::string("0")));
  s.kill(SIGABRT);
  RunResult r = s.finish();
  EXPECT_EQ(r.signal, SIGABRT) << r;
  EXPECT_FALSE(hasCoreFile(c));
}

}  // namespace
}  // namespace quorvane::e2e
