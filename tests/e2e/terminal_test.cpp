// The password dialogues on a terminal: prompts on the terminal, nothing
// typed shown, backspace and Enter, mismatches, end of input and signals,
// and the terminal's mode given back whichever way the program ends. Also
// the cap on a password line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"

namespace quorvane::e2e {
namespace {

// Keys typed before the program turned echo off would be echoed by the
// terminal itself, so every test waits for that first.
bool waitUnechoed(const PtySession& s) {
  for (int i = 0; i < 2000; ++i) {
    if ((s.mode().c_lflag & ECHO) == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

void expectModeRestored(const PtySession& s) {
  termios t = s.mode();
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ISIG);
}

// The line editing of a terminal, through the whole program: what the keys
// leave is the password (the console table of tests/cmd has every case of
// the line editing; these are the keys a user reaches for), nothing typed is
// echoed, and the terminal's mode comes back.
TEST(Terminal, PasswordIsTypedUnechoedWithItsCorrections) {
  PrivateKey key = newKey();
  struct Row {
    const char* what;
    std::string password, keys;
  } rows[] = {
      // The ASCII backspace and the DEL that a terminal's Backspace key sends.
      {"backspace", "secret", "secx\bret\r"},
      {"DEL", "secret", "secx\x7fret\r"},
      // The kill character (Ctrl-U) clears what was typed so far, as it does for the shell.
      {"kill", "real", "oops\x15real\r"},
      // The word-erase character (Ctrl-W) removes the word before it: "foo" Ctrl-W "bar" is
      // "bar", not "foo\x17bar".
      {"word erase", "bar", "foo\027bar\r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Case c;
    c.write("sec.key", cheapEncrypted(row.password, key), 0600);
    PtySession s(c, {"-R", "-s", "sec.key", "-p", "key.pub"});
    ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
    ASSERT_TRUE(waitUnechoed(s));
    s.send(row.keys);
    RunResult r = s.finish();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, std::string(kDecrypting) + "done\n");
    EXPECT_EQ(r.err, "");
    // The prompt and the line end after Enter; not one typed byte.
    EXPECT_EQ(s.terminal(), "Password: \r\n");
    EXPECT_EQ(c.read("key.pub"), publicText(key));
    expectModeRestored(s);
  }
}

// A new password typed with a control character in it (an arrow key's escape sequence, a
// Ctrl key the terminal did not act on) would lock its owner out: it is refused at once,
// before the confirmation and before anything is written. A current password is taken as
// typed, and so is a new one from a pipe.
TEST(Terminal, NewPasswordWithAControlCharacterIsRefused) {
  const PrivateKey key = newKey();
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string keys;
  };
  const Row rows[] = {
      {"-G, an arrow key", {"-G", "-s", "sec.key", "-p", "key.pub"}, "ab\x1b[Dc\r"},
      {"-G, Ctrl-A", {"-G", "-s", "sec.key", "-p", "key.pub"}, "\x01pw\r"},
      {"-C, Ctrl-V", {"-C", "-s", "sec.key"}, "pw\x16x\r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Case c;
    const bool change = row.args[0] == "-C";
    if (change) c.write("sec.key", plainText(key), 0600);
    PtySession s(c, row.args);
    ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
    ASSERT_TRUE(waitUnechoed(s));
    s.send(row.keys);
    RunResult r = s.finish();
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: the password contains a control character\n");
    EXPECT_EQ(r.out, "Please enter a password to protect the secret key.\n\n");
    EXPECT_EQ(s.terminal(), "Password: \r\n") << "no confirmation asked";
    if (change) {
      EXPECT_EQ(c.read("sec.key"), plainText(key));
    } else {
      EXPECT_FALSE(c.exists("sec.key"));
    }
    EXPECT_FALSE(c.exists("key.pub"));
    EXPECT_FALSE(c.exists("sec.key.tmp"));
    expectModeRestored(s);
  }
  // The current password is what it is, control characters included.
  Case c;
  c.write("sec.key", cheapEncrypted("p\x01w", key), 0600);
  PtySession s(c, {"-R", "-s", "sec.key", "-p", "key.pub"});
  ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
  ASSERT_TRUE(waitUnechoed(s));
  s.send("p\x01w\r");
  RunResult r = s.finish();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(c.read("key.pub"), publicText(key));
}

// With QUORVANE_PASSWORD_FILE the terminal is left alone: no prompt, no introduction, nothing
// read from it; -C takes the current password and then the new one, once, from the file.
TEST(Terminal, PasswordFileShowsNoPrompt) {
  PrivateKey key = newKey();
  Case c;
  c.write("sec.key", cheapEncrypted("old", key), 0600);
  c.write("pw.txt", "old\nnew\n");
  PtySession s(c, {"-C", "-s", "sec.key"}, {.env = {{"QUORVANE_PASSWORD_FILE", c.path("pw.txt")}}});
  RunResult r = s.finish();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, std::string(kDecrypting) + "done\n\n" + std::string(kEncrypting) +
                       "done\n\nPassword updated.\n");
  EXPECT_EQ(s.terminal(), "");
  Result<PrivateKey> now = DecryptKey("new", c.read("sec.key"));
  ASSERT_TRUE(now.ok()) << now.error().text();
  EXPECT_TRUE(sameKey(now.value(), key));
}

// Names in messages: on a terminal their control bytes show as escapes instead of acting (an
// OSC sequence would retitle the window, a CSI one clear it); written to a pipe or a file the
// message keeps them byte for byte.
TEST(Terminal, NamesInMessagesAreEscapedOnATerminal) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string raw;    // the start of what a pipe gets, standard output then standard error
    std::string shown;  // the start of what the terminal shows
  };
  const std::string missing = "k\x1b]0;owned\x07.key";
  const Row rows[] = {
      {"a file name in an error",
       {"-R", "-s", missing, "-p", "key.pub"},
       "Error: open " + missing + ": ",
       "Error: open k\\x1b]0;owned\\x07.key: "},
      {"an unknown option",
       {"-\x9b"},
       "flag provided but not defined: -\x9b\n",
       "flag provided but not defined: -\\x9b\r\n"},
      {"a path in the summary of -G",
       {"-G", "-W", "-s", "s\x1b[2J.key", "-p", "key.pub"},
       "The secret key was saved as s\x1b[2J.key - ",
       "The secret key was saved as s\\x1b[2J.key - "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      Case c;
      RunResult r = c.run(row.args);
      EXPECT_EQ((r.out + r.err).rfind(row.raw, 0), 0u) << r;
    }
    Case c;
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 1>&0 2>&0", QUORVANE_BINARY};
    args.insert(args.end(), row.args.begin(), row.args.end());
    PtySession s(c, args, {.program = "/bin/sh"});
    RunResult r = s.finish(30s);
    EXPECT_EQ(r.out + r.err, "") << r;
    EXPECT_EQ(s.terminal().rfind(row.shown, 0), 0u) << testing::PrintToString(s.terminal());
  }
}

TEST(Terminal, DifferentPasswordsWriteNoKey) {
  Case c;
  PtySession s(c, {"-G", "-s", "sec.key", "-p", "key.pub"});
  ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
  ASSERT_TRUE(waitUnechoed(s));
  s.send("one\r");
  ASSERT_TRUE(s.waitFor("Password (one more time): ")) << s.terminal();
  ASSERT_TRUE(waitUnechoed(s));
  s.send("two\r");
  RunResult r = s.finish();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "Please enter a password to protect the secret key.\n\n");
  EXPECT_EQ(r.err, "Error: passwords don't match\n");
  EXPECT_EQ(s.terminal(), "Password: \r\nPassword (one more time): \r\n");
  EXPECT_FALSE(c.exists("sec.key"));
  EXPECT_FALSE(c.exists("key.pub"));
  expectModeRestored(s);
}

TEST(Terminal, EndOfInputAtThePromptIsAnError) {
  Case c;
  PtySession s(c, {"-G", "-s", "sec.key", "-p", "key.pub"});
  ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
  ASSERT_TRUE(waitUnechoed(s));
  s.send("\x04");  // Ctrl-D
  RunResult r = s.finish();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: failed to read password: EOF\n");
  EXPECT_EQ(s.terminal(), "Password: \r\n");
  EXPECT_FALSE(c.exists("sec.key"));
  expectModeRestored(s);
}

// Each signal that ends the program by default still ends it, and of that same signal, but
// only after the terminal has its mode back.
TEST(Terminal, SignalsWhileTypingGiveTheModeBack) {
  struct Case_ {
    const char* name;
    std::string keys;  // typed to raise the signal, or empty
    int signal;        // sent directly when no keys are typed
  } cases[] = {{"Ctrl-C", "\x03", SIGINT}, {"Ctrl-\\", "\x1c", SIGQUIT}, {"SIGTERM", "", SIGTERM},
               {"SIGHUP", "", SIGHUP},     {"SIGALRM", "", SIGALRM},     {"SIGUSR1", "", SIGUSR1},
               {"SIGUSR2", "", SIGUSR2},   {"SIGPIPE", "", SIGPIPE}};
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    PtySession s(c, {"-G", "-s", "sec.key", "-p", "key.pub"});
    ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
    ASSERT_TRUE(waitUnechoed(s));
    s.send("half a pass");
    if (k.keys.empty()) {
      s.kill(k.signal);
    } else {
      s.send(k.keys);
    }
    RunResult r = s.finish(30s);
    EXPECT_FALSE(r.timedOut) << r;
    EXPECT_EQ(r.signal, k.signal) << r;
    EXPECT_FALSE(c.exists("sec.key"));
    expectModeRestored(s);
  }
}

// A signal ignored when the program started (nohup ignores SIGHUP) stays ignored at the
// prompt: the password goes on being read, unechoed.
TEST(Terminal, IgnoredSignalStaysIgnored) {
  PrivateKey key = newKey();
  Case c;
  c.write("sec.key", cheapEncrypted("secret", key), 0600);
  PtySession s(c,
               {"-c", "trap '' HUP; exec \"$0\" \"$@\"", QUORVANE_BINARY, "-R", "-s", "sec.key",
                "-p", "key.pub"},
               {.program = "/bin/sh"});
  ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
  ASSERT_TRUE(waitUnechoed(s));
  s.send("sec");
  s.kill(SIGHUP);
  s.send("ret\r");
  RunResult r = s.finish(30s);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, std::string(kDecrypting) + "done\n");
  EXPECT_EQ(s.terminal(), "Password: \r\n");
  EXPECT_EQ(c.read("key.pub"), publicText(key));
  expectModeRestored(s);
}

// A password line longer than the cap ends the command before its input can fill the memory.
// (The same on a terminal is shown by the console's own tests: typing a megabyte takes a while.)
TEST(PasswordInput, LineTooLarge) {
  Case c;
  c.write("sec.key", cheapEncrypted("secret", newKey()), 0600);
  c.write("msg.txt", "hello");
  RunResult r =
      c.run({"-S", "-s", "sec.key", "-m", "msg.txt"}, {.in = Stdin::File, .input = "/dev/zero"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: standard input is too large\n");
  EXPECT_FALSE(c.exists("msg.txt.quorvan"));
}

// An unencrypted key: no current password, then the new password dialogue.
TEST(Terminal, ChangePasswordAddsAPassword) {
  Case c;
  c.write("sec.key", plainText(newKey()), 0600);
  PtySession s(c, {"-C", "-s", "sec.key"});
  ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
  ASSERT_TRUE(waitUnechoed(s));
  s.send("new\r");
  ASSERT_TRUE(s.waitFor("Password (one more time): ")) << s.terminal();
  ASSERT_TRUE(waitUnechoed(s));
  s.send("new\r");
  RunResult r = s.finish();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Please enter a password to protect the secret key.\n\n" +
                       std::string(kEncrypting) + "done\n\nPassword updated.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.terminal(), "Password: \r\nPassword (one more time): \r\n");
  std::string after = c.read("sec.key");
  EXPECT_EQ(after.size(), 261u);
  EXPECT_TRUE(IsEncrypted(after));
  EXPECT_EQ(c.mode("sec.key"), 0600u);
  EXPECT_FALSE(c.exists("sec.key.tmp"));
  expectModeRestored(s);
}

}  // namespace
}  // namespace quorvane::e2e

namespace quorvane::e2e {
namespace {

// Signing several files side by side, a failure is reported and ends the command at once even
// while a worker is blocked on a later file for good: here a named pipe nobody writes, which
// its worker has begun to open while the large file before the failing one was still being
// hashed. The failing file passes the check before the password and is gone after it. The
// file before it stays signed; nothing is written for those after it.
TEST(Terminal, SignReportsAFailureWhileALaterFileBlocks) {
  Case c;
  const PrivateKey key = newKey();
  c.write("sec.key", cheapEncrypted("secret", key), 0600);
  c.write("k.pub", publicText(key));
  c.write("big", std::string(std::size_t{64} << 20, 'b'));
  c.write("gone", "here at the check");
  ASSERT_EQ(::mkfifo(c.path("pipe").c_str(), 0644), 0);
  c.write("after", "after");
  PtySession s(c, {"-S", "-s", "sec.key", "-m", "big", "-m", "gone", "-m", "pipe", "-m", "after"});
  ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
  ASSERT_TRUE(waitUnechoed(s));
  ASSERT_EQ(::unlink(c.path("gone").c_str()), 0);
  s.send("secret\r");
  RunResult r = s.finish(20s);
  EXPECT_FALSE(r.timedOut) << "held up by the blocked worker";
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: open gone: No such file or directory\n");
  EXPECT_EQ(c.run({"-V", "-q", "-p", "k.pub", "-m", "big"}).status, 0);
  for (const char* f : {"gone", "pipe", "after"}) {
    EXPECT_FALSE(c.exists(std::string(f) + ".quorvan")) << f;
  }
}

}  // namespace
}  // namespace quorvane::e2e
