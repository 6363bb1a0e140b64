// Faults from outside: outputs that cannot be written, a process killed in
// the middle of replacing the secret key, and files that are not what they
// were supposed to be. Each ends in one "Error: " line and status 1 (or, when
// killed, in a key file that is still whole), and touches nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"

extern char** environ;

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

PrivateKey freshKey() {
  Result<KeyPair> pair = GenerateKey(SystemRandom());
  EXPECT_TRUE(pair.ok());
  return pair.ok() ? pair->privateKey : PrivateKey{};
}

std::string plainText(const PrivateKey& key) {
  Result<SecretBytes> text = key.MarshalText();
  return std::string(AsText(text.value()));
}

std::string publicText(const PrivateKey& key) { return key.Public().MarshalText().value(); }

bool sameKey(const PrivateKey& a, const PrivateKey& b) {
  return a.ID() == b.ID() && a.Bytes().bytes == b.Bytes().bytes;
}

// Everything under the case's working directory: path to contents ("/" for
// a directory), to tell what a failed run changed.
std::map<std::string, std::string> snapshot(const Case& c) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(c.dir())) {
    std::string rel = fs::relative(e.path(), c.dir()).string();
    if (e.is_directory()) {
      files[rel] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      files[rel] = ss.str();
    }
  }
  return files;
}

// The run failed the way the program reports every failure.
void expectOneErrorLine(const RunResult& r) {
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
  EXPECT_TRUE(r.err.ends_with("\n")) << r;
}

// A case directory holding an unencrypted key pair, a message and its signature.
struct Signed {
  Case c;
  PrivateKey key = freshKey();
  Signed() {
    c.write("sec.key", plainText(key), 0600);
    c.write("key.pub", publicText(key));
    c.write("msg.txt", "a message to sign\n");
    RunResult r = c.run({"-S", "-s", "sec.key", "-m", "msg.txt"});
    EXPECT_EQ(r.status, 0) << r;
  }
};

TEST(Faults, FileOutputsThatCannotBeWritten) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::set<std::string> mayChange;  // written before the failing output, as designed
  } cases[] = {
      {"signature file", {"-S", "-s", "sec.key", "-m", "msg.txt", "-x", "/dev/full"}, {}},
      {"public key file after the secret key",
       {"-G", "-W", "-f", "-s", "new.key", "-p", "/dev/full"},
       {"new.key"}},
      {"re-created public key file", {"-R", "-f", "-s", "sec.key", "-p", "/dev/full"}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Signed s;
    auto before = snapshot(s.c);
    RunResult r = s.c.run(k.args);
    expectOneErrorLine(r);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r;
    EXPECT_EQ(r.out, "");
    auto after = snapshot(s.c);
    for (const std::string& p : k.mayChange) after.erase(p);
    EXPECT_EQ(after, before);
  }
}

TEST(Faults, StandardOutputThatCannotBeWritten) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::set<std::string> mayChange;
  } cases[] = {
      {"verify report", {"-V", "-p", "key.pub", "-m", "msg.txt"}, {}},
      {"verified file with -o", {"-V", "-o", "-p", "key.pub", "-m", "msg.txt"}, {}},
      {"key pair summary", {"-G", "-W", "-s", "new.key", "-p", "new.pub"}, {"new.key", "new.pub"}},
      // The notice comes before anything is written, so the key stays as it was.
      {"password removal notice", {"-C", "-W", "-s", "sec.key"}, {}},
      {"version line", {"-v"}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Signed s;
    auto before = snapshot(s.c);
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", QUORVANE_BINARY};
    args.insert(args.end(), k.args.begin(), k.args.end());
    RunOptions viaShell;
    viaShell.program = "/bin/sh";
    RunResult r = s.c.run(args, viaShell);
    expectOneErrorLine(r);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r;
    auto after = snapshot(s.c);
    for (const std::string& p : k.mayChange) {
      // Files written before the summary are complete.
      if (p.ends_with(".key")) {
        PrivateKey written;
        EXPECT_TRUE(written.UnmarshalText(after[p]).ok()) << p;
      } else {
        PublicKey written;
        EXPECT_TRUE(written.UnmarshalText(after[p]).ok()) << p;
      }
      after.erase(p);
    }
    EXPECT_EQ(after, before);
  }
}

TEST(Faults, PathsThatAreNotWhatTheyShouldBe) {
  // Runs as root here, so unreadable permission bits would not stop
  // anything: faults come from the kind of file instead.
  struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"secret key is a directory, signing", {"-S", "-s", "dir", "-m", "msg.txt"}},
      {"secret key is a directory, password change", {"-C", "-W", "-s", "dir"}},
      {"secret key is a directory, re-creating", {"-R", "-f", "-s", "dir", "-p", "new.pub"}},
      {"secret key has gone", {"-S", "-s", "gone.key", "-m", "msg.txt"}},
      {"file to sign is under a regular file", {"-S", "-s", "sec.key", "-m", "msg.txt/inner"}},
      {"file to sign is a directory", {"-S", "-s", "sec.key", "-m", "dir", "-x", "dir.sig"}},
      {"file to verify is under a regular file",
       {"-V", "-p", "key.pub", "-m", "msg.txt/inner", "-x", "msg.txt.quorvan"}},
      {"file to verify is a directory",
       {"-V", "-p", "key.pub", "-m", "dir", "-x", "msg.txt.quorvan"}},
      {"signature is a directory", {"-V", "-p", "key.pub", "-m", "msg.txt", "-x", "dir"}},
      {"public key is a directory", {"-V", "-p", "dir", "-m", "msg.txt"}},
      {"signature goes under a regular file",
       {"-S", "-s", "sec.key", "-m", "msg.txt", "-x", "msg.txt/inner.sig"}},
      {"key directory under a regular file", {"-G", "-W", "-s", "msg.txt/keys/sec.key"}},
      {"temporary key file is a directory", {"-C", "-W", "-s", "sec.key"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Signed s;
    s.c.mkdir("dir");
    s.c.mkdir("sec.key.tmp");
    auto before = snapshot(s.c);
    RunResult r = s.c.run(k.args);
    expectOneErrorLine(r);
    EXPECT_EQ(r.out.find("verified"), std::string::npos) << r;
    EXPECT_EQ(snapshot(s.c), before);
  }
}

using Clock = std::chrono::steady_clock;

// The program started without the harness, so that it can be killed at any
// moment. Standard input and error are /dev/null; standard output is a pipe
// whose first line tells that the key file has been read and the new text
// is about to be written.
struct Launched {
  pid_t pid = -1;
  int out = -1;  // read end of standard output

  explicit Launched(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid, QUORVANE_BINARY, &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
      pid = -1;
    }
  }
  ~Launched() {
    if (out >= 0) ::close(out);
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  // Reads standard output up to its first line end; false when it ends first.
  bool firstLine() const {
    char ch = 0;
    while (::read(out, &ch, 1) == 1)
      if (ch == '\n') return true;
    return false;
  }

  // Waits for the end; true when SIGKILL ended the program.
  bool killed() const {
    int ws = 0;
    EXPECT_EQ(waitpid(pid, &ws, 0), pid);
    return WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL;
  }
};

// Sleeping has a granularity of tens of microseconds: short waits spin.
void waitFor(Clock::duration d) {
  if (d > std::chrono::milliseconds(1)) {
    std::this_thread::sleep_for(d);
    return;
  }
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
  }
}

TEST(Faults, PasswordRemovalKilledAtAnyMomentLeavesAWholeKey) {
  Case c;
  PrivateKey key = freshKey();
  c.write("sec.key", plainText(key), 0600);
  const std::vector<std::string> args = {"-C", "-W", "-s", c.path("sec.key")};

  // An undisturbed run: how long the program lives, and how long of that
  // comes after its notice, when the files are written.
  const auto start = Clock::now();
  Clock::time_point noticed;
  {
    Launched p(args);
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.firstLine());
    noticed = Clock::now();
    ASSERT_FALSE(p.killed());
  }
  const auto life = Clock::now() - start;
  const auto writing = Clock::now() - noticed;

  // Half the kill points fall anywhere in the program's life, half into its
  // writing part, where a partial file could appear. The seed is printed so
  // that a failure can be replayed.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto within = [&](Clock::duration span) {
    std::uniform_int_distribution<Clock::rep> d(0, span.count() * 5 / 4);
    return Clock::duration(d(rng));
  };
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  bool anyInterrupted = false;
  for (int run = 0; run < 200 && Clock::now() < giveUp; ++run) {
    Launched p(args);
    ASSERT_GT(p.pid, 0);
    if (run % 2 == 0) {
      waitFor(within(life));
    } else if (p.firstLine()) {
      waitFor(within(writing));
    }
    ::kill(p.pid, SIGKILL);
    anyInterrupted = p.killed() || anyInterrupted;

    PrivateKey now;
    Status parsed = now.UnmarshalText(c.read("sec.key"));
    ASSERT_TRUE(parsed.ok()) << "run " << run << ": " << parsed.error().text();
    ASSERT_TRUE(sameKey(now, key)) << "run " << run;
  }
  // Otherwise every run finished first, and nothing was shown.
  EXPECT_TRUE(anyInterrupted);
}

}  // namespace
}  // namespace quorvane::e2e
