// The harness on POSIX: fork and exec, pipes and pseudo-terminals.
#ifndef _WIN32
#include "harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs a program in a child process with its own directory, environment and standard streams, and
// collects its output and the way it ended. Both kinds of run turn their options into a Launch,
// which spawn forks and executes. Case::run then feeds and drains pipes in one poll loop until the
// child is reaped, while PtySession spreads the same work over send, waitFor and finish, with pump
// filling shared buffers. In PtySession, done_ means there is no child left to wait for, and it
// guards every later use of pid_. Descriptors that get drained must first be non-blocking.
extern char** environ;

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program that closes its end of a pipe early must not kill the test with SIGPIPE.
const bool kIgnoreSigpipe = [] {
  // Set during static initialization, before any test runs. A write to a pipe without readers then
  // returns -1 with EPIPE, which the feeding loop takes as the end of feeding.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// The environment of a run: ours, with HOME and the requested variables replaced.
std::vector<std::string> buildEnv(const Case& c, const RunOptions& o) {
  auto overridden = [&](std::string_view entry) {
    // The whole name is compared, so "HOMEPATH=/x" stays while "HOME=/x" goes. An entry without
    // "=" counts as a name in full.
    std::string_view name = entry.substr(0, entry.find('='));
    if (name == "HOME") return true;
    for (const auto& [k, v] : o.env)
      if (k == name) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) env.emplace_back(*e);
  // An empty o.home still sets the variable, to "HOME=", which a program can tell from the removal
  // that unsetHome asks for.
  if (!o.unsetHome) env.push_back("HOME=" + o.home.value_or(c.home()));
  for (const auto& [k, v] : o.env) env.push_back(k + "=" + v);
  return env;
}

// The pointers refer to the strings inside v, so v must outlive the result and stay unmodified.
// The closing null pointer is the end mark execve needs.
std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

struct Launch {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string cwd;
};

Launch prepare(const Case& c, const std::vector<std::string>& args, const RunOptions& o) {
  Launch l;
  l.argv.push_back(o.program.empty() ? std::string(QUORVANE_BINARY) : o.program);
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  l.env = buildEnv(c, o);
  // An absolute o.cwd is used as it is, because path() leaves such names alone.
  l.cwd = o.cwd.empty() ? c.dir() : c.path(o.cwd);
  return l;
}

[[noreturn]] void childFail(const char* what) {
  // Only async-signal-safe calls between fork and exec.
  const char* err = std::strerror(errno);
  (void)!::write(2, "harness: ", 9);
  (void)!::write(2, what, std::strlen(what));
  (void)!::write(2, ": ", 2);
  (void)!::write(2, err, std::strlen(err));
  (void)!::write(2, "\n", 1);
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the test process,
  // which would otherwise print pending test output twice. The caller sees status 127; the message
  // reaches the run's standard error only if descriptor 2 was already replaced.
  _exit(127);
}

// Forks and execs; in, out and err become the child's descriptors 0, 1 and 2. With
// controllingTty, the child starts a session whose controlling terminal is in.
pid_t spawn(Launch& l, int in, int out, int err, bool controllingTty) {
  // Both arrays are built before the fork, since allocating memory in the child could hang on a
  // lock that another thread held at that moment.
  std::vector<char*> argv = cStrings(l.argv);
  std::vector<char*> envp = cStrings(l.env);
  pid_t pid = fork();
  if (pid != 0) return pid;

  // Only a session leader without a controlling terminal can acquire one, so setsid comes first.
  // Having one is what turns a typed Ctrl-C into SIGINT for the child.
  if (controllingTty) {
    if (setsid() < 0) childFail("setsid");
    if (ioctl(in, TIOCSCTTY, 0) < 0) childFail("TIOCSCTTY");
  }
  // The copies made by dup2 lack the close-on-exec flag, so they survive execve although the pipe
  // ends they come from do not.
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) childFail("dup2");
  close_range(3, ~0U, 0);
  // Ignored signals and the signal mask are inherited through execve. Without this reset the
  // program would run with SIGPIPE ignored, unlike one started from a shell.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(l.cwd.c_str()) < 0) childFail(l.cwd.c_str());
  // There is no PATH search, and a relative program name is resolved in the directory just
  // entered. execve returns only on failure.
  execve(argv[0], argv.data(), envp.data());
  childFail(argv[0]);
}

void makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) < 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    fds[0] = fds[1] = -1;
  }
}

// The flag belongs to the open file description, which the two ends of a pipe or terminal do not
// share, so the child's end keeps blocking as usual.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Appends what fd has to offer; closes it and sets it to -1 at its end.
void drainInto(int& fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now but still open: fd is kept for the next round. On a blocking descriptor this
    // point would not be reached, and the read would stall the caller.
    if (n < 0 && errno == EAGAIN) return;
    ::close(fd);  // end of file, or EIO from a terminal nobody holds any more
    fd = -1;
    return;
  }
}

int pollMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The cap of 50 ms makes callers look again at the child's state and the deadline; the floor
  // matters because poll takes a negative timeout as endless. With 120 s left this gives 50, with
  // 20 ms left 20, past the deadline 0.
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 50)));
}

// Only the matching field changes: "exit 3" gives status 3 and signal 0, a death by SIGKILL leaves
// status at -1 and sets signal.
void recordStatus(int ws, RunResult& r) {
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
}

// Opens everything up again so that a test that took permissions away can still be cleaned.
void makeRemovable(const fs::path& p) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link to a directory outside the tree is neither
  // changed nor entered. Plain files need no change, as deleting them takes rights on their
  // directory.
  if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  chmod(p.c_str(), 0700);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p, ec)) makeRemovable(e.path());
}

}  // namespace

Case::Case() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorvane-e2e-XXXXXX";
  // mkdtemp replaces the X's in tmpl itself. On failure root_ stays empty, which tells the
  // destructor that there is nothing to remove.
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    return;
  }
  root_ = tmpl;
  dir_ = root_ + "/work";
  home_ = root_ + "/home";
  ::mkdir(dir_.c_str(), 0755);
  ::mkdir(home_.c_str(), 0755);
}

Case::~Case() {
  if (root_.empty()) return;
  makeRemovable(root_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string Case::path(std::string_view rel) const {
  if (!rel.empty() && rel.front() == '/') return std::string(rel);
  return dir_ + "/" + std::string(rel);
}

void Case::write(std::string_view rel, std::string_view data, unsigned mode) const {
  std::string p = path(rel);
  std::error_code ec;
  fs::create_directories(fs::path(p).parent_path(), ec);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "open " << p << ": " << std::strerror(errno);
    return;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "write " << p << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Setting the bits through the descriptor makes them exact whatever the umask, and applies them
  // to a file that already existed. Coming last, it also allows modes without write permission,
  // such as 0400.
  fchmod(fd, mode);
  ::close(fd);
}

std::string Case::read(std::string_view rel) const {
  std::string p = path(rel);
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << p;
    return "";
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Case::exists(std::string_view rel) const {
  struct stat st {};
  // lstat makes a dangling symbolic link count as existing, whereas mode() follows links.
  return lstat(path(rel).c_str(), &st) == 0;
}

unsigned Case::mode(std::string_view rel) const {
  struct stat st {};
  if (stat(path(rel).c_str(), &st) != 0) {
    ADD_FAILURE() << "stat " << path(rel) << ": " << std::strerror(errno);
    return 0;
  }
  return st.st_mode & 07777;
}

void Case::mkdir(std::string_view rel, unsigned mode) const {
  std::string p = path(rel);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) ADD_FAILURE() << "mkdir " << p << ": " << ec.message();
  // create_directories is subject to the umask, so the bits are set afterwards. Only the last
  // directory gets them, even if it was there before; new parents keep the default.
  chmod(p.c_str(), mode);
}

RunResult Case::run(const std::vector<std::string>& args, const RunOptions& opts) const {
  RunResult r;
  Launch l = prepare(*this, args, opts);
  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
  int inFd = -1;
  if (opts.in == Stdin::Pipe) {
    makePipe(inPipe);
    inFd = inPipe[0];
  } else {
    std::string src = opts.in == Stdin::DevNull ? "/dev/null" : path(opts.input);
    inFd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (inFd < 0) {
      ADD_FAILURE() << "open " << src << ": " << std::strerror(errno);
      return r;
    }
  }
  makePipe(outPipe);
  makePipe(errPipe);
  // The child's ends are closed here right after the fork. If the harness kept the write ends, the
  // outputs would never reach end of file; if it kept the read end, feeding a program that is gone
  // would not fail.
  pid_t pid = spawn(l, inFd, outPipe[1], errPipe[1], false);
  ::close(inFd);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) ::close(fd);
    return r;
  }

  int feed = inPipe[1];
  std::size_t fed = 0;
  if (feed >= 0 && opts.input.empty()) {
    ::close(feed);
    feed = -1;
  }
  // POLLOUT promises only some room. A blocking write of a large input would wait until all of it
  // fits, while the program may be stuck writing output that nobody reads.
  if (feed >= 0) setNonBlocking(feed);
  int outFd = outPipe[0], errFd = errPipe[0];
  setNonBlocking(outFd);
  setNonBlocking(errFd);

  // Feed standard input and collect both outputs together, so that no pipe fills up while
  // the program waits on another one.
  const auto deadline = Clock::now() + opts.timeout;
  bool exited = false;
  int ws = 0;
  while (!exited) {
    std::vector<pollfd> fds;
    if (feed >= 0) fds.push_back({feed, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      r.timedOut = true;
    }
    // The exit is collected only when every pipe is closed or time is up, so a normal run has its
    // outputs complete by then. Waiting may block only after SIGKILL.
    if (fds.empty() || r.timedOut) {
      // Outputs are closed: only the exit is left to wait for.
      pid_t w = waitpid(pid, &ws, r.timedOut ? 0 : WNOHANG);
      if (w == pid) {
        exited = true;
        break;
      }
      if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMillis(deadline)));
        continue;
      }
    }
    if (poll(fds.data(), fds.size(), pollMillis(deadline)) < 0 && errno != EINTR) break;
    for (const pollfd& p : fds) {
      // After an interrupted poll, revents still holds the 0 it was built with, so the round does
      // nothing.
      if (p.revents == 0) continue;
      if (p.fd == feed) {
        ssize_t n = ::write(feed, opts.input.data() + fed, opts.input.size() - fed);
        // A write may take just a part: if 65536 of 300004 bytes go in, the next round starts at
        // offset 65536 with 234468 left.
        if (n > 0) fed += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == opts.input.size()) {
          ::close(feed);  // all fed, or the program closed its end
          feed = -1;
        }
      } else if (p.fd == outFd) {
        drainInto(outFd, r.out);
      } else if (p.fd == errFd) {
        drainInto(errFd, r.err);
      }
    }
  }
  for (int fd : {feed, outFd, errFd})
    if (fd >= 0) ::close(fd);
  if (exited) recordStatus(ws, r);
  return r;
}

PtySession::PtySession(const Case& c, const std::vector<std::string>& args,
                       const RunOptions& opts) {
  Launch l = prepare(c, args, opts);
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) < 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    done_ = true;
    return;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  int outPipe[2], errPipe[2];
  makePipe(outPipe);
  makePipe(errPipe);
  pid_ = spawn(l, slave_, outPipe[1], errPipe[1], true);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    // pid_ is -1 here, and done_ keeps it away from the system calls: kill(-1) would signal every
    // process the user may signal, and waitpid(-1) would wait for any child.
    done_ = true;
    return;
  }
  // The slave stays open here too, so that its mode can be read after the program ended.
  setNonBlocking(master_);
  setNonBlocking(outFd_);
  setNonBlocking(errFd_);
}

PtySession::~PtySession() {
  if (!done_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, outFd_, errFd_})
    if (fd >= 0) ::close(fd);
}

void PtySession::send(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pump(Clock::now() + 10ms);  // the program is slow to read: keep its outputs flowing
      continue;
    }
    if (n < 0) {
      ADD_FAILURE() << "write to terminal: " << std::strerror(errno);
      return;
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool PtySession::pump(Clock::time_point deadline) {
  std::vector<pollfd> fds;
  for (int fd : {master_, outFd_, errFd_})
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  if (fds.empty()) return false;
  // False also means that nothing came within pollMillis' 50 ms, so callers with a longer deadline
  // must loop. A deadline of now only collects what is already buffered.
  if (poll(fds.data(), fds.size(), pollMillis(deadline)) <= 0) return false;
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    if (p.fd == master_) {
      // The harness holds the slave open, so the terminal never reports its end.
      int fd = master_;
      drainInto(fd, terminal_);
      if (fd < 0) master_ = -1;
    } else if (p.fd == outFd_) {
      drainInto(outFd_, out_);
    } else {
      drainInto(errFd_, err_);
    }
  }
  return true;
}

bool PtySession::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The search covers all text since the start, so waiting again for a prompt that was shown
  // before succeeds at once.
  while (terminal_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    if (!done_) {
      int ws = 0;
      // This reaps the child, so its status must be kept in result_ for finish(), which will not
      // wait for it again.
      if (waitpid(pid_, &ws, WNOHANG) == pid_) {
        done_ = true;
        recordStatus(ws, result_);
      }
    }
    if (done_) {
      // Ended: whatever is still buffered is all there will be.
      while (pump(Clock::now())) {
      }
      return terminal_.find(text) != std::string::npos;
    }
    pump(deadline);
  }
  return true;
}

void PtySession::kill(int sig) {
  // Once the child is reaped, its number may belong to another process.
  if (!done_) ::kill(pid_, sig);
}

RunResult PtySession::finish(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done_) {
    int ws = 0;
    if (waitpid(pid_, &ws, WNOHANG) == pid_) {
      done_ = true;
      recordStatus(ws, result_);
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &ws, 0);
      done_ = true;
      result_.timedOut = true;
      recordStatus(ws, result_);
      break;
    }
    // Reading while waiting keeps the program from blocking on a full pipe or terminal, which
    // would prevent its exit.
    pump(deadline);
  }
  // The pipes end with the program (unless it left children behind holding them).
  // Spelled out: cppcheck 2.10 stops with an internal error on the literal 5s here.
  const auto drainDeadline = Clock::now() + std::chrono::seconds(5);
  while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < drainDeadline) pump(drainDeadline);
  // The terminal gives no end of file while slave_ is open, so this stops when a poll without
  // waiting finds nothing more.
  while (pump(Clock::now())) {
  }
  RunResult r = result_;
  r.out = out_;
  r.err = err_;
  return r;
}

termios PtySession::mode() const {
  termios t{};
  if (tcgetattr(slave_, &t) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
  return t;
}

// Failures that differ only in their Windows code read the same here: kNoSuchFile and
// kNoSuchParent both give the text for ENOENT.
std::string systemWords(SystemFailure failure) { return std::strerror(failure.posix); }

}  // namespace quorvane::e2e
#endif  // !_WIN32
