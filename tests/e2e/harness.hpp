// Runs the built quorvane program the way a user would, for end-to-end tests. The same API
// runs it on POSIX (fork and exec) and on Windows (CreateProcessW); only the terminal session
// is POSIX-only.
//
//   Case c;                                  // fresh temporary tree, removed afterwards:
//                                            //   c.dir()  working directory of every run
//                                            //   c.home() home directory of every run (exists,
//                                            //            empty): HOME on POSIX, USERPROFILE on
//                                            //            Windows
//   c.write("msg.txt", "hello");             // files relative to c.dir(); absolute paths as is
//   RunResult r = c.run({"-S", "-m", "msg.txt"}, "password\n");   // bytes on standard input (a
//   pipe) EXPECT_EQ(r.status, 0) << r;             // r.out, r.err, r.status, r.signal
//   EXPECT_EQ(c.read("msg.txt.quorvan").substr(0, 9), "untrusted");
//
//   c.run({"-v"}, {.unsetHome = true});      // the home variable removed from the environment
//   c.run({"-V", "-m", "f"}, {.in = Stdin::DevNull, .cwd = "sub"});
//
// RunOptions: standard input is a pipe fed with `input` (default: empty, closed at once),
// the null device, or the file named by `input`; the home variable is the case's home unless
// `home` gives another value or `unsetHome` removes it; `env` adds or replaces variables; `cwd`
// is relative to c.dir(); `program` replaces the quorvane binary (the harness's self-tests run
// /bin/sh, or a probe program on Windows). A run that outlives `timeout` is killed (SIGKILL;
// TerminateProcess on Windows) and reported as timedOut. Texts are UTF-8 on both systems.
//
// On Windows the child gets an environment block built here from ours: wine would otherwise
// set USERPROFILE from its own prefix, whatever the Linux side passed.
//
// Terminal runs (POSIX only): standard input is the slave side of a pseudo-terminal that is
// also the program's controlling terminal; standard output and standard error stay separate
// pipes, so the terminal shows only what the program writes to the terminal itself. The
// terminal does the usual output processing, so "\n" written by the program appears as "\r\n".
//
//   PtySession s(c, {"-G"});
//   ASSERT_TRUE(s.waitFor("Password: ")) << s.terminal();
//   s.send("secret\r");                      // keystrokes; "\x03" is Ctrl-C (SIGINT)
//   RunResult r = s.finish();                      // waits for the end, collects the rest
//   EXPECT_TRUE(s.mode().c_lflag & ECHO);    // terminal mode, valid also after the end
//
// A test whose subject exists only on POSIX (pseudo-terminals, signals, fork, permission bits,
// symbolic links, /dev/*) starts with QUORVANE_POSIX_ONLY("reason"): on Windows it is skipped
// with that reason. EXPECT_MODE(c, "sec.key", 0600u) checks permission bits on POSIX only;
// a table row that needs a POSIX shell is left out on Windows by testing kPosix.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/types.h>
#include <termios.h>
#endif

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#define QUORVANE_POSIX_ONLY(reason) GTEST_SKIP() << "needs POSIX: " << (reason)
// Permission bits, which Windows does not have: there the check is left out (its operands,
// unevaluated, still compile).
#define EXPECT_MODE(c, rel, bits) static_cast<void>(sizeof((c).mode(rel) == (bits)))
#else
#define QUORVANE_POSIX_ONLY(reason) static_cast<void>(reason)
#define EXPECT_MODE(c, rel, bits) EXPECT_EQ((c).mode(rel), (bits)) << (rel)
#endif

namespace quorvane::e2e {

using namespace std::chrono_literals;

// False on Windows: rows of a table that need a POSIX shell or device are left out there.
#ifdef _WIN32
inline constexpr bool kPosix = false;
#else
inline constexpr bool kPosix = true;
#endif

// A failure that the program reports in the system's own words ("open PATH: <words>"): the
// errno value POSIX gives for it and the error code Windows gives for the same condition.
struct SystemFailure {
  int posix;
  unsigned long windows;
};
// Windows codes: 2 ERROR_FILE_NOT_FOUND, 3 ERROR_PATH_NOT_FOUND, 5 ERROR_ACCESS_DENIED.
inline constexpr SystemFailure kNoSuchFile{ENOENT, 2};
inline constexpr SystemFailure kNoSuchParent{ENOENT, 3};
inline constexpr SystemFailure kParentIsAFile{ENOTDIR, 3};
inline constexpr SystemFailure kIsADirectory{EISDIR, 5};

// The words this system uses for failure, as the program writes them: strerror's text on
// POSIX, FormatMessage's on Windows (without its line end).
std::string systemWords(SystemFailure failure);

// What a finished run produced (not "Run": inside a TEST body that names testing::Test::Run).
struct RunResult {
  std::string out;        // standard output
  std::string err;        // standard error
  int status = -1;        // exit status, -1 when the program did not exit normally
  int signal = 0;         // the signal that ended the program, 0 when it exited (always 0 on
                          // Windows, where the exit code is all there is)
  bool timedOut = false;  // killed by the harness after RunOptions::timeout
};

// Shows everything about a run in a failing assertion's message.
std::ostream& operator<<(std::ostream& os, const RunResult& r);

enum class Stdin { Pipe, DevNull, File };

struct RunOptions {
  Stdin in = Stdin::Pipe;
  std::string input{};                // Pipe: the bytes fed; File: the file's path
  std::string cwd{};                  // relative to the case directory; empty: the case directory
  // HOME (POSIX) or USERPROFILE (Windows); default: the case's home directory
  std::optional<std::string> home{};
  bool unsetHome = false;  // remove that variable from the environment
  // Extra or replaced environment variables.
  std::vector<std::pair<std::string, std::string>> env{};
  std::string program{};  // default: the quorvane binary under test
  std::chrono::milliseconds timeout = 120s;
};

#ifndef _WIN32
class PtySession;
#endif

// A temporary directory tree for one test case: a working directory and a home directory.
class Case {
 public:
  Case();
  ~Case();
  Case(const Case&) = delete;
  Case& operator=(const Case&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& home() const { return home_; }

  // rel joined to dir(); an absolute rel (on Windows also one with a drive or a leading
  // backslash) is returned unchanged.
  std::string path(std::string_view rel) const;

  // Writes a file whole (making missing parent directories) and sets its permission bits.
  void write(std::string_view rel, std::string_view data, unsigned mode = 0644) const;
  // The whole file; an unreadable file fails the test and yields "".
  std::string read(std::string_view rel) const;
  bool exists(std::string_view rel) const;
  // The permission bits (e.g. 0600); a missing file fails the test and yields 0. Windows
  // knows only read-only or not: there they mean little.
  unsigned mode(std::string_view rel) const;
  void mkdir(std::string_view rel, unsigned mode = 0755) const;

  RunResult run(const std::vector<std::string>& args, const RunOptions& opts = {}) const;
  // run() with input fed through a pipe.
  RunResult run(const std::vector<std::string>& args, std::string_view input) const;

 private:
  std::string root_, dir_, home_;
};

#ifndef _WIN32
// The program running with standard input on a pseudo-terminal.
class PtySession {
 public:
  // opts.in and opts.input are ignored: standard input is the terminal.
  PtySession(const Case& c, const std::vector<std::string>& args, const RunOptions& opts = {});
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types bytes on the terminal's keyboard.
  void send(std::string_view keys);
  // Waits until everything shown on the terminal contains text; false on timeout or when
  // the program ended without showing it.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout = 30s);
  // Everything the terminal has shown so far.
  const std::string& terminal() const { return terminal_; }
  // Sends a signal to the program.
  void kill(int sig);
  // Waits for the program to end (killing it after timeout) and returns its outputs.
  RunResult finish(std::chrono::milliseconds timeout = 120s);
  // The terminal's current mode; valid also after the program ended.
  termios mode() const;
  pid_t pid() const { return pid_; }

 private:
  // Moves whatever is available from the terminal and the pipes into the buffers, waiting at
  // most until deadline for something to arrive. False when nothing is left to read.
  bool pump(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1, outFd_ = -1, errFd_ = -1;
  std::string terminal_, out_, err_;
  bool done_ = false;
  RunResult result_;
};
#endif

}  // namespace quorvane::e2e
