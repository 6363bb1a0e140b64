// The end-to-end harness on Windows, checked against the probe program (the build's stand-in
// for quorvane.exe), so that a failing end-to-end test points at the program and not at the
// way it was run.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::e2e {
namespace {

using namespace std::string_literals;

TEST(WindowsHarness, FeedsInputAndSeparatesOutputsByteForByte) {
  Case c;
  // CR, LF, CR LF, Ctrl-Z, NUL and 0xFF, larger than a pipe's buffer both ways, so feeding
  // and collecting must go on together.
  std::string input = "a\r\nb\nc\rd\x1a"s + "e\0\xff"s;
  while (input.size() < 300000) input += "line\r\n\n\r"s + static_cast<char>(input.size());
  RunResult r = c.run({"cat", "3"}, input);
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, "read " + std::to_string(input.size()) + " bytes\r\n");
  EXPECT_FALSE(r.timedOut);

  r = c.run({"cat", "0"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "read 0 bytes\r\n");
}

TEST(WindowsHarness, UserProfileReachesTheProgramAsGiven) {
  Case c;
  struct {
    const char* name;
    RunOptions options;
    std::string expected;
  } cases[] = {
      {"default", {}, "USERPROFILE=" + c.home() + "\n"},
      {"another", {.home = "C:\\Users\\grüße 日本"}, "USERPROFILE=C:\\Users\\grüße 日本\n"},
      {"empty", {.home = ""}, "USERPROFILE=\n"},
      {"unset", {.unsetHome = true}, "USERPROFILE unset\n"},
      {"lower-case name in env", {.env = {{"userprofile", "D:\\x"}}}, "USERPROFILE=D:\\x\n"},
  };
  for (const auto& t : cases) {
    RunResult r = c.run({"env", "USERPROFILE"}, t.options);
    EXPECT_EQ(r.status, 0) << t.name << ": " << r;
    EXPECT_EQ(r.out, t.expected) << t.name;
  }
}

TEST(WindowsHarness, EnvironmentIsOursWithTheRequestedChanges) {
  Case c;
  RunOptions o;
  o.env = {{"QUORVANE_EXTRA", "ä=b c"}, {"PATH", "C:\\only"}};
  RunResult r = c.run({"env", "QUORVANE_EXTRA", "PATH", "SystemRoot", "QUORVANE_NEVER_SET"}, o);
  EXPECT_EQ(r.status, 0) << r;
  // SystemRoot comes from our own environment; a process cannot start well without it.
  const std::string systemRoot = "SystemRoot=";
  const std::size_t at = r.out.find(systemRoot);
  ASSERT_NE(at, std::string::npos) << r;
  EXPECT_NE(r.out[at + systemRoot.size()], '\n') << r;
  EXPECT_EQ(r.out.substr(0, at), "QUORVANE_EXTRA=ä=b c\nPATH=C:\\only\n");
  EXPECT_EQ(r.out.substr(r.out.find('\n', at) + 1), "QUORVANE_NEVER_SET unset\n");
}

TEST(WindowsHarness, ArgumentsArriveUnchanged) {
  Case c;
  const std::vector<std::string> args = {
      "plain", "", "two words", "q\"uote", "trailing\\", "back\\\\\"slash", "C:\\dir with space\\",
      "grüße.txt", "日本.txt", "-Sm"};
  std::vector<std::string> argv = {"args"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = c.run(argv);
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, expected);
}

TEST(WindowsHarness, WorkingDirectoryAndStandardInputKinds) {
  Case c;
  c.write("in.txt", "from\r\nfile");
  c.mkdir("sub dir");
  RunOptions fromFile;
  fromFile.in = Stdin::File;
  fromFile.input = "in.txt";
  RunResult r = c.run({"cat", "0"}, fromFile);
  EXPECT_EQ(r.out, "from\r\nfile") << r;

  RunOptions none;
  none.in = Stdin::DevNull;
  r = c.run({"cat", "0"}, none);
  EXPECT_EQ(r.out, "") << r;
  EXPECT_EQ(r.err, "read 0 bytes\r\n");

  RunOptions sub;
  sub.cwd = "sub dir";
  r = c.run({"cwd"}, sub);
  EXPECT_EQ(r.out, c.path("sub dir") + "\n") << r;
  r = c.run({"cwd"});
  EXPECT_EQ(r.out, c.dir() + "\n") << r;
}

TEST(WindowsHarness, KillsARunPastItsTimeout) {
  Case c;
  RunOptions slow;
  slow.timeout = std::chrono::milliseconds(300);
  RunResult r = c.run({"sleep"}, slow);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, -1) << r;
}

TEST(WindowsHarness, FilesInTheCaseDirectory) {
  Case c;
  for (const char* name : {"a\\b\\key", "grüße.txt", "日本\\日本.txt"}) {
    c.write(name, "bytes\r\n\x1a");
    EXPECT_TRUE(c.exists(name)) << name;
    EXPECT_EQ(c.read(name), "bytes\r\n\x1a") << name;
  }
  EXPECT_FALSE(c.exists("a\\b\\other"));
  c.write("ro.key", "secret", 0400);
  EXPECT_EQ(c.mode("ro.key") & 0200, 0u);
  EXPECT_EQ(c.path(c.home() + "\\x"), c.home() + "\\x");
  EXPECT_EQ(c.path("C:x"), "C:x");
  EXPECT_EQ(c.path("x"), c.dir() + "\\x");
}

// The UTF-8 manifest, embedded by windres, is what makes the code page UTF-8: the same
// program built without it runs in the system's ANSI code page.
TEST(WindowsManifest, MakesUtf8TheActiveCodePage) {
  Case c;
  RunResult with = c.run({"acp"});
  EXPECT_EQ(with.out, "65001\n") << with;
  RunOptions plain;
  plain.program = WINDOWS_PROBE_PLAIN;
  RunResult without = c.run({"acp"}, plain);
  EXPECT_EQ(without.status, 0) << without;
  EXPECT_NE(without.out, "65001\n") << without;
  EXPECT_FALSE(without.out.empty());
}

}  // namespace
}  // namespace quorvane::e2e
