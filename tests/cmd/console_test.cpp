#include "console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cmd {
namespace {

namespace fs = std::filesystem;

// A pipe whose read end carries data and then ends (the write end is closed).
int pipeWith(const std::string& data) {
  int fds[2];
  if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
  EXPECT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fds[1]);
  return fds[0];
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
    int fd = pipeWith(c.input);
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      EXPECT_EQ(text(readLine(fd)), c.reads[i]) << c.what << ", read " << i;
    close(fd);
  }
}

TEST(ReadLine, ReadAheadCarriesOverButAnUnusedTailDoesNot) {
  // The tail read ahead of the first line is what the second call returns, even when the
  // descriptor has nothing left.
  int fd = pipeWith("one\ntwo\n");
  EXPECT_EQ(text(readLine(fd)), "one");
  int empty = pipeWith("");
  EXPECT_EQ(text(readLine(empty)), "two");
  EXPECT_EQ(text(readLine(empty)), kEOF);
  // After an unterminated line ended the input, its bytes never prefix a later line.
  int partial = pipeWith("abc");
  EXPECT_EQ(text(readLine(partial)), kEOF);
  int next = pipeWith("def\n");
  EXPECT_EQ(text(readLine(next)), "def");
  for (int f : {fd, empty, partial, next}) close(f);
}

TEST(ReadLine, ReadErrorCarriesTheSystemText) {
  char dir[] = "/tmp/quorvane-readline-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  // cppcheck-suppress resourceLeak ; the assertion returns only when there is no descriptor
  ASSERT_GE(fd, 0);
  EXPECT_EQ(text(readLine(fd)), "<error read /dev/stdin: Is a directory>");
  close(fd);
  rmdir(dir);
}

TEST(ReadPassword, OffATerminal) {
  int fd = pipeWith("pw\r\n\n");
  EXPECT_EQ(AsText(readPassword(fd, "Password: ")), "pw");
  EXPECT_EQ(AsText(readPassword(fd, "Password: ")), "");
  close(fd);
  EXPECT_EXIT(readPassword(pipeWith("no line end"), "Password: "), testing::ExitedWithCode(1),
              "^Error: failed to read password: EOF\n$");
}

TEST(IsTerm, OnlyTerminals) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(isTerm(slave));
  int p = pipeWith("");
  EXPECT_FALSE(isTerm(p));
  int null = open("/dev/null", O_RDONLY);
  EXPECT_FALSE(isTerm(null));
  EXPECT_FALSE(isTerm(-1));
  for (int fd : {master, slave, p, null}) close(fd);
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

TermRun typePassword(const std::string& keys) {
  TermRun r;
  int master = -1, slave = -1, out[2], err[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0 ||
      pipe(err) != 0) {
    ADD_FAILURE() << "openpty/pipe";
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);  // Ctrl-C on this terminal reaches the child
    dup2(out[1], 1);
    dup2(err[1], 2);
    SecretBytes pw = readPassword(slave, "Password: ");
    (void)!write(1, pw.data(), pw.size());
    _exit(0);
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
  };
  for (const Case& c : cases) {
    TermRun r = typePassword(c.keys);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.signal, c.signal) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // Nothing typed is shown: only the prompt and the line end after the read.
    EXPECT_EQ(r.screen, c.screen) << c.what;
    EXPECT_TRUE(r.after.c_lflag & ECHO) << c.what;
    EXPECT_TRUE(r.after.c_lflag & ICANON) << c.what;
  }
}

// Runs each case in a fresh directory that is the current one, so paths stay relative.
class Mkdirs : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorvane-mkdirs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    previous_ = fs::current_path();
    fs::current_path(dir_);
    oldMask_ = umask(022);
  }
  void TearDown() override {
    umask(oldMask_);
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  static unsigned bits(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? (st.st_mode & 07777) : 0;
  }

 private:
  fs::path dir_, previous_;
  mode_t oldMask_ = 0;
};

TEST_F(Mkdirs, MakesMissingParentsAndAcceptsWhatExists) {
  mkdirs("one");
  EXPECT_EQ(bits("one"), 0755u);
  mkdirs("a/b/c/");
  EXPECT_EQ(bits("a"), 0755u);
  EXPECT_EQ(bits("a/b"), 0755u);
  EXPECT_EQ(bits("a/b/c"), 0755u);
  mkdirs("a/b");  // exists
  std::FILE* f = std::fopen("file", "w");
  std::fclose(f);
  mkdirs("file");  // a regular file: the caller's write fails later
  EXPECT_TRUE(fs::is_regular_file("file"));
}

TEST_F(Mkdirs, SkipsTheTrivialPaths) {
  // None of these would survive being passed on: "" and "\" would fail or make a directory.
  for (const char* p : {"", ".", "/", "\\"}) mkdirs(p);
  EXPECT_TRUE(fs::is_empty("."));
  mkdirs("./");  // longer paths are never skipped; this one exists
}

TEST_F(Mkdirs, Failures) {
  std::FILE* f = std::fopen("file", "w");
  std::fclose(f);
  EXPECT_EXIT(mkdirs("file/sub"), testing::ExitedWithCode(1),
              "^Error: mkdir file/sub: Not a directory\n$");
  EXPECT_EXIT(mkdirs("file/a/b"), testing::ExitedWithCode(1),
              "^Error: mkdir file/a/b: Not a directory\n$");
  // A dangling link in the middle: the parent chain cannot be made.
  fs::create_symlink("nowhere", "link");
  EXPECT_EXIT(mkdirs("link/sub"), testing::ExitedWithCode(1), "^Error: mkdir link: File exists\n$");
}

}  // namespace
}  // namespace quorvane::cmd
