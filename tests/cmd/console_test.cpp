#include "console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fatal.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {
namespace {

// A pipe whose read end carries data and then ends (the write end is closed).
File pipeWith(const std::string& data) {
  int fds[2];
  if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
  EXPECT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fds[1]);
  return File(fds[0]);
}

// An in-memory file holding data, read from its start: for inputs larger than a pipe holds.
File fileWith(const std::string& data) {
  int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "memfd_create";
  EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  lseek(fd, 0, SEEK_SET);
  return File(fd);
}

std::string text(const Result<SecretBytes>& r) {
  return r.ok() ? std::string(AsText(r.value())) : "<error " + r.error().text() + ">";
}

const std::string kEOF = "<error EOF>";

TEST(ReadLine, SplitsLinesOffTheInput) {
  const std::string a4095(4095, 'a'), b10000(10000, 'b');
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> reads;  // every read until the input is used up
  };
  const Case cases[] = {
      {"CR LF", "secret\r\n", {"secret", kEOF}},
      {"LF", "secret\n", {"secret", kEOF}},
      {"two lines, two reads", "first\nsecond\r\n", {"first", "second", kEOF}},
      {"unterminated last line is unused", "one\npartial", {"one", kEOF}},
      {"empty input", "", {kEOF}},
      {"a lone line feed is the empty password", "\n", {"", kEOF}},
      {"only the CR before the LF goes", "pw\r\r\n", {"pw\r", kEOF}},
      {"inner CR and blanks stay", " a\rb \n", {" a\rb ", kEOF}},
      {"lone CR is no line end", "pw\r", {kEOF}},
      {"CR LF across a block boundary", a4095 + "\r\nnext\n", {a4095, "next", kEOF}},
      {"LF as the last byte of a block", a4095 + "\nx\n", {a4095, "x", kEOF}},
      {"line longer than two blocks", b10000 + "\n" + "y\n", {b10000, "y", kEOF}},
  };
  for (const Case& c : cases) {
    File in = pipeWith(c.input);
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      EXPECT_EQ(text(readLine(in)), c.reads[i]) << c.what << ", read " << i;
  }
}

// What the line reader leaves is what the next reader of the same input gets (the next
// command of a script): the bytes right after the lines it returned, from a pipe as from a
// file, which is set back to just after the last line.
TEST(ReadLine, TakesNoBytePastTheLine) {
  const std::string a5000(5000, 'a');
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> reads;
    std::string rest;  // what a reader after them finds
  };
  const Case cases[] = {
      {"one of two lines", "one\ntwo\n", {"one"}, "two\n"},
      {"CR LF", "one\r\ntwo\r\n", {"one"}, "two\r\n"},
      {"two of three", "one\ntwo\nthree", {"one", "two"}, "three"},
      {"a line past the first block", a5000 + "\nnext\n", {a5000}, "next\n"},
      {"the last line", "only\n", {"only"}, ""},
      // A line feed alone after the line: the file must still be set back.
      {"one byte after the line", "old\n\n", {"old"}, "\n"},
  };
  for (const Case& c : cases) {
    for (bool seekable : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (seekable ? ", file" : ", pipe"));
      File in = seekable ? fileWith(c.input) : pipeWith(c.input);
      for (const std::string& want : c.reads) EXPECT_EQ(text(readLine(in)), want);
      std::string rest(c.input.size() + 1, '\0');
      const ssize_t n = read(in.native(), rest.data(), rest.size());
      ASSERT_GE(n, 0);
      rest.resize(static_cast<std::size_t>(n));
      EXPECT_EQ(rest, c.rest);
    }
  }
  // A line that ended the input unterminated is gone with it; it never prefixes a later line.
  File partial = pipeWith("abc");
  EXPECT_EQ(text(readLine(partial)), kEOF);
  File next = pipeWith("def\n");
  EXPECT_EQ(text(readLine(next)), "def");
}

// A password file's last line may end at the end of the file (a secret written without a
// final line feed); the other line ends are those of standard input, and errors name the file.
TEST(ReadLine, LastLineMayEndAtTheEnd) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> reads;
  };
  const std::string most(MaxTextSize, 'p');
  const Case cases[] = {
      {"unterminated", "pw", {"pw", kEOF}},
      {"terminated", "pw\n", {"pw", kEOF}},
      {"CR LF", "pw\r\n", {"pw", kEOF}},
      {"two lines, the last unterminated", "old\r\nnew", {"old", "new", kEOF}},
      {"a lone CR at the end stays", "pw\r", {"pw\r", kEOF}},
      {"empty", "", {kEOF}},
      {"a lone line feed", "\n", {"", kEOF}},
      {"unterminated at the cap", most, {most, kEOF}},
      {"unterminated past the cap", most + "p", {"<error pw.txt is too large>"}},
  };
  for (const Case& c : cases) {
    for (bool seekable : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (seekable ? ", file" : ", pipe"));
      if (!seekable && c.input.size() > 4096) continue;  // more than a pipe holds unread
      File in = seekable ? fileWith(c.input) : pipeWith(c.input);
      for (const std::string& want : c.reads) {
        const std::string got = text(readLine(in, "pw.txt", LastLine::MayEndAtEnd));
        EXPECT_TRUE(got == want) << got.size() << " bytes: " << got.substr(0, 40);
      }
    }
  }
  char dir[] = "/tmp/quorvane-readline-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  {
    File in(open(dir, O_RDONLY | O_DIRECTORY));
    ASSERT_GE(in.native(), 0);
    EXPECT_EQ(text(readLine(in, "pw.txt", LastLine::MayEndAtEnd)),
              "<error read pw.txt: Is a directory>");
  }
  rmdir(dir);
}

// A line may hold MaxTextSize bytes besides its line end; one more and the read fails before
// the input grows any further.
TEST(ReadLine, LongestLine) {
  const std::string most(MaxTextSize, 'p'), tooMany(MaxTextSize + 1, 'p');
  const std::string kTooLarge = "<error standard input is too large>";
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {"LF", most + "\n", {most, kEOF}},
      {"CR LF", most + "\r\n", {most, kEOF}},
      {"one byte more, LF", tooMany + "\n", {kTooLarge}},
      {"one byte more, CR LF", tooMany + "\r\n", {kTooLarge}},
      {"far more, no line end", tooMany + tooMany, {kTooLarge}},
      {"after a short line", "short\n" + tooMany + "\n", {"short", kTooLarge}},
  };
  for (const Case& c : cases) {
    File in = fileWith(c.input);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      const std::string got = text(readLine(in));
      // Sizes only: a mismatch would otherwise print a megabyte.
      EXPECT_TRUE(got == c.reads[i]) << c.what << ", read " << i << ": " << got.size() << " bytes, "
                                     << c.reads[i].size() << " wanted";
    }
  }
  // An input without end is refused as soon as it passes the cap.
  File zero(open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(zero.native(), 0);
  EXPECT_EQ(text(readLine(zero)), kTooLarge);
}

TEST(ReadLine, ReadErrorCarriesTheSystemText) {
  char dir[] = "/tmp/quorvane-readline-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  {
    File in(open(dir, O_RDONLY | O_DIRECTORY));
    ASSERT_GE(in.native(), 0);
    EXPECT_EQ(text(readLine(in)), "<error read /dev/stdin: Is a directory>");
  }
  rmdir(dir);
}

TEST(ReadPassword, OffATerminal) {
  File in = pipeWith("pw\r\n\n");
  EXPECT_EQ(AsText(readPassword(in, "Password: ")), "pw");
  EXPECT_EQ(AsText(readPassword(in, "Password: ")), "");
  File unterminated = pipeWith("no line end");
  EXPECT_EQ(endOf([&] { readPassword(unterminated, "Password: "); }),
            "status 1: Error: failed to read password: EOF");
  File zero(open("/dev/zero", O_RDONLY));
  EXPECT_EQ(endOf([&] { readPassword(zero, "Password: "); }),
            "status 1: Error: standard input is too large");
}

TEST(IsTerm, OnlyTerminals) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  File terminal(slave), other(master);
  EXPECT_TRUE(isTerm(terminal));
  File p = pipeWith("");
  EXPECT_FALSE(isTerm(p));
  File null(open("/dev/null", O_RDONLY));
  EXPECT_FALSE(isTerm(null));
  File none;
  EXPECT_FALSE(isTerm(none));
}

// readPassword in a child whose standard input is a fresh terminal; the test types on the
// terminal and watches what it shows. The child writes the password to standard output.
struct TermRun {
  std::string screen, out, err;
  int status = -1, signal = 0;
  termios after{};
};

bool readSome(int fd, std::string& into, int millis) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, millis) <= 0) return false;
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

// The child's part: reads the password off terminal and writes it to standard output, or ends
// as the program does, with the message on standard error. Returns the exit status.
int passwordToStandardOutput(File& terminal) {
  try {
    SecretBytes pw = readPassword(terminal, "Password: ");
    (void)!write(1, pw.data(), pw.size());
    return 0;
  } catch (const Fatal& fatal) {
    const std::string line = fatal.message() + "\n";
    (void)!write(2, line.data(), line.size());
    return fatal.status();
  }
}

// keysBefore are typed before the child starts: the terminal, still in its usual mode, echoes
// them and holds them as input.
TermRun typePassword(const std::string& keys, const std::string& keysBefore = "") {
  TermRun r;
  int master = -1, slave = -1, out[2], err[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0 ||
      pipe(err) != 0) {
    ADD_FAILURE() << "openpty/pipe";
    return r;
  }
  EXPECT_EQ(write(master, keysBefore.data(), keysBefore.size()),
            static_cast<ssize_t>(keysBefore.size()));
  // Once echoed, they wait as input.
  while (r.screen.size() < keysBefore.size() && readSome(master, r.screen, 30000)) {
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);  // Ctrl-C on this terminal reaches the child
    dup2(out[1], 1);
    dup2(err[1], 2);
    File terminal = File::borrow(slave);
    _exit(passwordToStandardOutput(terminal));
  }
  close(out[1]);
  close(err[1]);
  // Type only once the prompt shows: by then echo is off.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (r.screen.find("Password: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    readSome(master, r.screen, 100);
  EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  while (readSome(out[0], r.out, 30000)) {
  }
  while (readSome(err[0], r.err, 30000)) {
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  while (readSome(master, r.screen, 100)) {
  }
  tcgetattr(slave, &r.after);
  for (int fd : {master, slave, out[0], err[0]}) close(fd);
  return r;
}

TEST(ReadPassword, OnATerminal) {
  struct Case {
    const char* what;
    std::string keys;
    int status, signal;
    std::string out, err, screen;
    std::string keysBefore = "";
  };
  const Case cases[] = {
      {"Enter", "hunter2\r", 0, 0, "hunter2", "", "Password: \r\n"},
      {"line feed ends it too", "pw\n", 0, 0, "pw", "", "Password: \r\n"},
      {"corrections remove bytes",
       "ab\x7F"
       "c\x08\x08xy\x7F\x7F\x7Fz\r",
       0, 0, "z", "", "Password: \r\n"},
      {"empty", "\r", 0, 0, "", "", "Password: \r\n"},
      {"Ctrl-D ends a started password", "abc\x04", 0, 0, "abc", "", "Password: \r\n"},
      {"Ctrl-D with nothing typed", "\x04", 1, 0, "", "Error: failed to read password: EOF\n",
       "Password: \r\n"},
      {"Ctrl-C", "ab\x03", -1, SIGINT, "", "", "Password: "},
      // The terminal's kill character (Ctrl-U) clears what was typed so far.
      {"kill clears", "oops\x15real\r", 0, 0, "real", "", "Password: \r\n"},
      {"kill then erase on nothing", "ab\x15\x7f\x15z\r", 0, 0, "z", "", "Password: \r\n"},
      {"kill at the end", "abc\x15\r", 0, 0, "", "", "Password: \r\n"},
      // The terminal's word-erase character (Ctrl-W) removes the last word, blanks after it
      // included; it is never part of the password.
      {"word erase", "foo\027bar\r", 0, 0, "bar", "", "Password: \r\n"},
      {"word erase back to a blank", "ab cd\x17\r", 0, 0, "ab ", "", "Password: \r\n"},
      {"word erase takes trailing blanks", "ab cd \t\x17\r", 0, 0, "ab ", "", "Password: \r\n"},
      {"word erase twice", "ab cd\x17\x17xy\r", 0, 0, "xy", "", "Password: \r\n"},
      {"word erase on nothing", "\x17z\r", 0, 0, "z", "", "Password: \r\n"},
      // Shown before the prompt, so they cannot be part of a password typed unseen.
      {"keys typed ahead are dropped", "pw\r", 0, 0, "pw", "", "junkPassword: \r\n", "junk"},
  };
  for (const Case& c : cases) {
    TermRun r = typePassword(c.keys, c.keysBefore);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.signal, c.signal) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // Nothing typed is shown: only the prompt and the line end after the read.
    EXPECT_EQ(r.screen, c.screen) << c.what;
    EXPECT_TRUE(r.after.c_lflag & ECHO) << c.what;
    EXPECT_TRUE(r.after.c_lflag & ICANON) << c.what;
    EXPECT_TRUE(r.after.c_lflag & ISIG) << c.what;
  }
}

// Which byte does what on a password line, on a POSIX terminal (with its kill character, or
// with none when it is disabled) and on the Windows console.
TEST(LineKeys, TellWhatEachByteDoes) {
  const LineKeys posix = terminalKeys(0x15, 0x17),
                 noKill = terminalKeys(std::nullopt, std::nullopt),
                 otherKill = terminalKeys(0x0B, 0x0E), windows = windowsConsoleKeys();
  struct Case {
    const LineKeys& keys;
    const char* what;
    std::uint8_t byte;
    Key want;
  };
  const Case cases[] = {
      {posix, "CR", '\r', Key::Enter},        {posix, "LF", '\n', Key::Enter},
      {posix, "Ctrl-D", 0x04, Key::End},      {posix, "DEL", 0x7F, Key::Erase},
      {posix, "BS", 0x08, Key::Erase},        {posix, "Ctrl-U", 0x15, Key::Clear},
      {posix, "Esc", 0x1B, Key::Byte},        {posix, "NUL", 0x00, Key::Byte},
      {posix, "a", 'a', Key::Byte},           {noKill, "Ctrl-U", 0x15, Key::Byte},
      {noKill, "NUL", 0x00, Key::Byte},       {otherKill, "Ctrl-K", 0x0B, Key::Clear},
      {otherKill, "Ctrl-U", 0x15, Key::Byte}, {windows, "CR", '\r', Key::Enter},
      {windows, "LF", '\n', Key::Ignore},     {windows, "BS", 0x08, Key::Erase},
      {windows, "Esc", 0x1B, Key::Clear},     {windows, "DEL", 0x7F, Key::Byte},
      {windows, "Ctrl-U", 0x15, Key::Byte},   {windows, "Ctrl-D", 0x04, Key::Byte},
      {posix, "Ctrl-W", 0x17, Key::Word},     {noKill, "Ctrl-W", 0x17, Key::Byte},
      {otherKill, "Ctrl-N", 0x0E, Key::Word}, {otherKill, "Ctrl-W", 0x17, Key::Byte},
      {windows, "Ctrl-W", 0x17, Key::Word},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.keys.of(c.byte), c.want) << c.what << " (" << &c.keys << ")";
  }
  // A kill character set to DEL or Enter does not take their work away.
  EXPECT_EQ(terminalKeys(0x7F, 0x7F).of(0x7F), Key::Erase);
  EXPECT_EQ(terminalKeys('\r', '\r').of('\r'), Key::Enter);
}

// The cap on a password line holds on a terminal as well.
TEST(ReadPassword, LongestLineOnATerminal) {
  struct Case {
    const char* what;
    std::string keys;
    int status;
    std::size_t outSize;
    std::string err;
  };
  const Case cases[] = {
      {"at the cap", std::string(MaxTextSize, 'p') + "\r", 0, MaxTextSize, ""},
      // Corrections make room again.
      {"corrected back to the cap", std::string(MaxTextSize, 'p') + "\x7fq\r", 0, MaxTextSize, ""},
      {"one byte more", std::string(MaxTextSize + 1, 'p') + "\r", 1, 0,
       "Error: standard input is too large\n"},
  };
  for (const Case& c : cases) {
    TermRun r = typePassword(c.keys);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out.size(), c.outSize) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.screen, "Password: \r\n") << c.what;
  }
}

// Job control at the prompt. A stand-in for an interactive shell leads a session on a fresh
// terminal and runs readPassword as its foreground job. When the job stops, the shell reports
// the signal and whether echo was on, takes the terminal back in its own mode, and waits for
// the test to say how the job goes on: 'f' in the foreground, 'b' in the background. The
// first thing it reports is the job's process ID.
struct JobReport {
  bool stopped = false;  // false: the job ended
  int signal = 0;        // the stop signal, or the one that ended the job
  int status = -1;       // exit status when the job exited
  bool echo = false;     // the terminal echoed when the job stopped
};

[[noreturn]] void runShell(int slave, int jobOut, int reports, int commands) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) signal(sig, SIG_IGN);
  termios shellMode{};
  tcgetattr(slave, &shellMode);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(slave, getpid());
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) signal(sig, SIG_DFL);
    dup2(jobOut, 1);
    File terminal = File::borrow(slave);
    _exit(passwordToStandardOutput(terminal));
  }
  setpgid(job, job);
  tcsetpgrp(slave, job);
  (void)!write(reports, &job, sizeof job);
  for (;;) {
    int ws = 0;
    if (waitpid(job, &ws, WUNTRACED) != job) _exit(2);
    JobReport rep;
    rep.stopped = WIFSTOPPED(ws);
    if (rep.stopped) {
      termios m{};
      tcgetattr(slave, &m);
      rep.signal = WSTOPSIG(ws);
      rep.echo = (m.c_lflag & ECHO) != 0;
      tcsetpgrp(slave, getpgrp());
      tcsetattr(slave, TCSANOW, &shellMode);
    } else {
      rep.signal = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
      rep.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    (void)!write(reports, &rep, sizeof rep);
    if (!rep.stopped) _exit(0);
    char command = 0;
    if (read(commands, &command, 1) != 1) {
      kill(job, SIGKILL);
      _exit(2);
    }
    if (command == 'f') tcsetpgrp(slave, job);
    kill(job, SIGCONT);
  }
}

std::optional<JobReport> nextReport(int fd) {
  JobReport rep;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 30000) <= 0 || read(fd, &rep, sizeof rep) != sizeof rep) return std::nullopt;
  return rep;
}

// Polls the terminal's mode until echo is off as wanted; false after a few seconds.
bool waitEcho(int slave, bool on) {
  for (int i = 0; i < 1000; ++i) {
    termios t{};
    if (tcgetattr(slave, &t) == 0 && ((t.c_lflag & ECHO) != 0) == on) return true;
    usleep(5000);
  }
  return false;
}

// Bytes the process has read so far. Keys typed reach the reader only after a while, and
// Ctrl-Z drops those it has not read yet; this tells when it has.
long long bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long n = -1;
  while (io >> key >> n)
    if (key == "rchar:") return n;
  return -1;
}

bool waitRead(pid_t pid, long long n) {
  for (int i = 0; i < 2000 && bytesRead(pid) < n; ++i) usleep(5000);
  return bytesRead(pid) >= n;
}

TEST(ReadPassword, StoppedAndContinuedAtThePrompt) {
  struct Case {
    const char* what;
    std::string commands;  // how the job goes on after Ctrl-Z, one letter per stop
    std::vector<int> stops;
  };
  const Case cases[] = {
      {"fg", "f", {SIGTSTP}},
      // Continued in the background, its next read from the terminal stops it again.
      {"bg, then fg", "bf", {SIGTSTP, SIGTTIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int master = -1, slave = -1, out[2], reports[2], commands[2];
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(reports), 0);
    ASSERT_EQ(pipe(commands), 0);
    pid_t shell = fork();
    if (shell == 0) {
      for (int fd : {master, out[0], reports[0], commands[1]}) close(fd);
      runShell(slave, out[1], reports[1], commands[0]);
    }
    for (int fd : {out[1], reports[1], commands[0]}) close(fd);
    pid_t job = -1;
    pollfd started{reports[0], POLLIN, 0};
    if (poll(&started, 1, 30000) == 1) (void)!read(reports[0], &job, sizeof job);

    std::string screen, typed;
    auto until = [&](const std::string& text) {
      for (int i = 0; i < 300 && screen.find(text) == std::string::npos; ++i)
        readSome(master, screen, 100);
      return screen.find(text) != std::string::npos;
    };
    auto type = [&](const std::string& keys) {
      EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    };
    [&] {
      ASSERT_TRUE(until("Password: ")) << screen;
      ASSERT_GT(job, 0);
      ASSERT_TRUE(waitEcho(slave, false));
      const long long before = bytesRead(job);
      ASSERT_GE(before, 0);
      type("abc");
      ASSERT_TRUE(waitRead(job, before + 3));
      type("\x1a");  // Ctrl-Z
      for (std::size_t i = 0; i < c.stops.size(); ++i) {
        std::optional<JobReport> rep = nextReport(reports[0]);
        ASSERT_TRUE(rep.has_value());
        ASSERT_TRUE(rep->stopped) << "signal " << rep->signal << ", status " << rep->status;
        EXPECT_EQ(rep->signal, c.stops[i]);
        EXPECT_TRUE(rep->echo) << "the terminal's mode was not given back at stop " << i;
        ASSERT_EQ(write(commands[1], &c.commands[i], 1), 1);
      }
      // Back in the foreground: echo goes off again before anything more is read.
      EXPECT_TRUE(waitEcho(slave, false));
      type("def\r");
      std::optional<JobReport> end = nextReport(reports[0]);
      ASSERT_TRUE(end.has_value());
      if (!end->stopped) job = -1;  // reaped: the number may be reused
      EXPECT_FALSE(end->stopped);
      EXPECT_EQ(end->status, 0);
      while (readSome(out[0], typed, 30000)) {
      }
    }();
    while (readSome(master, screen, 100)) {
    }
    EXPECT_EQ(typed, "abcdef");
    EXPECT_EQ(screen, "Password: \r\n");
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_TRUE(after.c_lflag & ECHO);
    if (job > 0) kill(job, SIGKILL);
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    for (int fd : {master, slave, out[0], reports[0], commands[1]}) close(fd);
  }
}

TEST(NewPassword, ControlCharactersAreRefused) {
  for (int b = 0; b < 256; ++b) {
    const SecretBytes password{'p', static_cast<std::uint8_t>(b), 'w'};
    const bool control = b < 0x20 || b == 0x7f;
    EXPECT_EQ(endOf([&] { refuseControlCharacters(password); }),
              control ? "status 1: Error: the password contains a control character" : "returned")
        << "byte " << b;
  }
}

TEST(TerminalSafe, EscapesControlsAndKeepsText) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain text and TAB", "v1.2 \t ok ~", "v1.2 \t ok ~"},
      {"empty", "", ""},
      {"every kind of C0", "\x00\x01\x07\x08\n\r\x1b\x1f"s, R"(\x00\x01\x07\x08\x0a\x0d\x1b\x1f)"},
      {"OSC title", "\x1b]0;x\x07", R"(\x1b]0;x\x07)"},
      {"DEL", "a\x7f", R"(a\x7f)"},
      {"C1 in UTF-8, first and last", "\xc2\x80\xc2\x9f", R"(\xc2\x80\xc2\x9f)"},
      {"UTF-8 CSI", "\xc2\x9bJ", R"(\xc2\x9bJ)"},
      {"raw C1 bytes", "\x9bJ\x9d\x80", R"(\x9bJ\x9d\x80)"},
      {"U+00A0 and past it stay", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      // Their UTF-8 holds bytes in the C1 range, as continuation bytes.
      {"characters with such bytes stay", "\xc4\x80\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc4\x80\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a lead byte cut short", "\xe2\x82",
       "\xe2"
       R"(\x82)"},
      {"overlong form of ESC", "\xc0\x9b", "\xc0\\x9b"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
      {"stray bytes above the C1 range stay", "\xa9\xff", "\xa9\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalSafe(c.text), c.shown) << c.what;
}

}  // namespace
}  // namespace quorvane::cmd
