// Standard streams shared with other programs: the commands of one script take their
// passwords one line each from the same input, whether it is a file or a pipe, and a standard
// stream closed at the start lends its number to no file the program opens.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"
#include "signing.hpp"

namespace quorvane::e2e {
namespace {

TEST(SharedInput, CommandsOfAScriptTakeOneLineEach) {
  QUORVANE_POSIX_ONLY("a POSIX shell");
  const PrivateKey one = newKey(), two = newKey();
  // Each command signs with its own key; the shell's cat gets what they leave.
  const std::string commands = "\"$0\" -S -s e.key -m a && \"$0\" -S -s f.key -m b && cat";
  for (const std::string& script :
       {"{ " + commands + "; } < passwords", "cat passwords | { " + commands + "; }"}) {
    SCOPED_TRACE(script);
    Case c;
    c.write("e.key", cheapEncrypted("first", one), 0600);
    c.write("f.key", cheapEncrypted("second", two), 0600);
    c.write("e.pub", publicText(one));
    c.write("f.pub", publicText(two));
    c.write("a", "a");
    c.write("b", "b");
    c.write("passwords", "first\r\nsecond\nleft over\n");
    RunOptions o;
    o.program = "/bin/sh";
    RunResult r = c.run({"-c", script, QUORVANE_BINARY}, o);
    const std::string signedOne = std::string(kDecrypting) + "done\n\n";
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, signedOne + signedOne + "left over\n") << r;
    EXPECT_EQ(c.run({"-V", "-q", "-p", "e.pub", "-m", "a"}).status, 0);
    EXPECT_EQ(c.run({"-V", "-q", "-p", "f.pub", "-m", "b"}).status, 0);
  }
}

#ifndef _WIN32
// Where descriptor fd of process pid leads.
std::string fdTarget(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n < 0 ? "(closed)" : std::string(buf, static_cast<std::size_t>(n));
}
#endif

// -V -o started with standard input and output closed, and then with standard error closed
// too: the message is a named pipe, so the program waits in its open, and while it waits the
// test looks at its descriptors. Had they stayed closed, the pipe would have taken descriptor 0
// and the copy kept for -o descriptor 1, where the report and the verified bytes would then
// have gone; with 2 closed as well, a file opened later would have taken standard error's
// number and got the messages.
TEST(SharedStreams, ClosedOnesAreTheNullDevice) {
  QUORVANE_POSIX_ONLY("closed descriptors, named pipes and /proc");
#ifndef _WIN32
  for (bool closeError : {false, true}) {
    SCOPED_TRACE(closeError ? "0, 1 and 2 closed" : "0 and 1 closed");
    Case c;
    writeKeys(c);
    const std::string message(3 << 20, 'm');  // past what -o keeps in memory
    c.write("m", message);
    ASSERT_EQ(runSign(c, {"-m", "m"}).status, 0);
    ASSERT_EQ(::mkfifo(c.path("fifo").c_str(), 0644), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int err = ::open(c.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(c.dir().c_str()) != 0) _exit(126);
      ::close(err);
      ::close(0);
      ::close(1);
      if (closeError) ::close(2);
      ::setenv("HOME", c.home().c_str(), 1);
      ::execl(QUORVANE_BINARY, QUORVANE_BINARY, "-V", "-o", "-p", "k.pub", "-m", "fifo", "-x",
              "m.quorvan", static_cast<char*>(nullptr));
      _exit(127);
    }
    // This open returns once the program has opened the pipe for reading: by then it has set
    // up its standard streams.
    const int w = ::open(c.path("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(fdTarget(pid, 0), "/dev/null");
    EXPECT_EQ(fdTarget(pid, 1), "/dev/null");
    EXPECT_EQ(fdTarget(pid, 2), closeError ? "/dev/null" : c.path("err"));
    bool written = w >= 0;
    for (std::size_t at = 0; written && at < message.size();) {
      const ssize_t n = ::write(w, message.data() + at, message.size() - at);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) at += static_cast<std::size_t>(n);
    }
    if (w >= 0) ::close(w);
    EXPECT_TRUE(written) << std::strerror(errno);
    if (!written) ::kill(pid, SIGKILL);
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws << ": " << c.read("err");
    EXPECT_EQ(c.read("err"), "");
  }
#endif
}

}  // namespace
}  // namespace quorvane::e2e
