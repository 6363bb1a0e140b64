// The harness checked against /bin/sh, so that a failing end-to-end test points at the
// program and not at the way it was run.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>

namespace quorvane::e2e {
namespace {

RunOptions shell() {
  RunOptions o;
  o.program = "/bin/sh";
  return o;
}

TEST(Harness, FeedsInputAndSeparatesOutputs) {
  Case c;
  RunOptions o = shell();
  // Larger than a pipe's buffer both ways, so feeding and collecting must interleave.
  o.input = std::string(300000, 'x') + "\nend";
  RunResult r = c.run({"-c", "cat; echo oops >&2; exit 3"}, o);
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_EQ(r.out, o.input);
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_FALSE(r.timedOut);
}

TEST(Harness, EnvironmentDirectoryAndStandardInputKinds) {
  Case c;
  c.write("in.txt", "from file");
  c.mkdir("sub");
  RunOptions o = shell();
  o.in = Stdin::File;
  o.input = "in.txt";
  o.cwd = "sub";
  o.env = {{"EXTRA", "1"}};
  RunResult r = c.run({"-c", "pwd; echo \"$HOME|$EXTRA\"; cat"}, o);
  EXPECT_EQ(r.out, c.path("sub") + "\n" + c.home() + "|1\nfrom file") << r;

  RunOptions none = shell();
  none.in = Stdin::DevNull;
  none.unsetHome = true;
  r = c.run({"-c", "echo ${HOME-unset}; cat"}, none);
  EXPECT_EQ(r.out, "unset\n") << r;
}

TEST(Harness, ReportsSignalAndTimeout) {
  Case c;
  RunResult r = c.run({"-c", "kill -TERM $$"}, shell());
  EXPECT_EQ(r.signal, SIGTERM) << r;
  EXPECT_EQ(r.status, -1);

  RunOptions slow = shell();
  slow.timeout = std::chrono::milliseconds(200);
  r = c.run({"-c", "exec sleep 30"}, slow);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Harness, FilesInTheCaseDirectory) {
  Case c;
  c.write("a/b/key", "secret", 0600);
  EXPECT_TRUE(c.exists("a/b/key"));
  EXPECT_FALSE(c.exists("a/b/other"));
  EXPECT_EQ(c.read("a/b/key"), "secret");
  EXPECT_EQ(c.mode("a/b/key"), 0600u);
  EXPECT_EQ(c.path(c.home() + "/x"), c.home() + "/x");
}

TEST(Harness, TerminalSession) {
  Case c;
  // Reads a line with echo off from the terminal that standard input is, like a password
  // prompt; the prompt goes to the terminal, the answer to standard output.
  PtySession s(c, {"-c", "stty -echo; printf 'Key: ' >&0; read k; stty echo; echo \"got $k\""},
               shell());
  ASSERT_TRUE(s.waitFor("Key: ")) << s.terminal();
  s.send("abc\r");
  RunResult r = s.finish();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "got abc\n");
  EXPECT_EQ(s.terminal().find("abc"), std::string::npos) << s.terminal();
  EXPECT_TRUE(s.mode().c_lflag & ECHO);
}

TEST(Harness, TerminalKeepsModeAfterTheProgramAndDeliversCtrlC) {
  Case c;
  PtySession s(c, {"-c", "stty -echo; echo ready >&0; exec sleep 30"}, shell());
  ASSERT_TRUE(s.waitFor("ready")) << s.terminal();
  s.send("\x03");
  RunResult r = s.finish();
  EXPECT_EQ(r.signal, SIGINT) << r;
  EXPECT_FALSE(s.mode().c_lflag & ECHO);
}

}  // namespace
}  // namespace quorvane::e2e
