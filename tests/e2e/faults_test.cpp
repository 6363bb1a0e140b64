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
  return a.id == b.id && a.bytes.bytes == b.bytes.bytes;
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
      {"secret key file", {"-G", "-W", "-f", "-s", "/dev/full", "-p", "new.pub"}, {}},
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

// Starts the program without the harness, so that it can be killed at any
// moment; standard input, output and error are /dev/null.
pid_t launch(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUORVANE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, QUORVANE_BINARY, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "posix_spawn: " << std::strerror(rc);
  return rc == 0 ? pid : -1;
}

TEST(Faults, PasswordRemovalKilledAtAnyMomentLeavesAWholeKey) {
  Case c;
  PrivateKey key = freshKey();
  const std::string path = c.path("sec.key");
  c.write("sec.key", plainText(key), 0600);
  const std::vector<std::string> args = {"-C", "-W", "-s", path};

  // One undisturbed run tells how long the program lives on this machine.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = launch(args);
  ASSERT_GT(pid, 0);
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  const auto lifetime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  // Kill points spread over the whole life (and a little past it); the
  // seed is printed so a failure can be replayed.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long long> delay(0, lifetime.count() * 5 / 4);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int interrupted = 0;
  for (int run = 0; run < 200 && std::chrono::steady_clock::now() < giveUp; ++run) {
    pid = launch(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    if (WIFSIGNALED(ws)) ++interrupted;

    PrivateKey now;
    Status parsed = now.UnmarshalText(c.read("sec.key"));
    ASSERT_TRUE(parsed.ok()) << "run " << run << ": " << parsed.error().text();
    ASSERT_TRUE(sameKey(now, key)) << "run " << run;
  }
  // Otherwise every run finished first, and nothing was shown.
  EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace quorvane::e2e
