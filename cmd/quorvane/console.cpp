#include "console.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cli.hpp"
#include "files.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {
namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr const char* kStdinName = "/dev/stdin";

// A password line longer than MaxTextSize ends the command: the input is hostile or a mistake
// (a device that never ends a line), and reading on would only grow memory.
Error tooLarge() { return Error("standard input is too large"); }

// Off a terminal, the most bytes ever held while looking for a line feed: enough to tell a line
// at the cap (followed by CR LF) from one past it.
constexpr std::size_t kMostPending = MaxTextSize + 2;

// Off a terminal, standard input is read in blocks; what follows the line just returned
// waits here for the next call. It may hold the next password, so it wipes itself.
SecretBytes& readAhead() {
  static SecretBytes pending;
  return pending;
}

// Drops the first n bytes of b, wiping the bytes the shift leaves behind.
void dropFront(SecretBytes& b, std::size_t n) {
  const std::size_t old = b.size();
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
  SecureWipe(b.data() + b.size(), old - b.size());
}

// Signals that may arrive while echo is off: those that end the process by default, the
// job-control stops, and SIGCONT, which ends a stop.
constexpr int kHandledSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1,
                                   SIGUSR2, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr std::size_t kHandledCount = std::size(kHandledSignals);

// What the handlers need to give the terminal its mode back and take it again. Only one
// RawMode is active at a time, and the process has a single thread.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): a handler reaches only globals
volatile sig_atomic_t gTermFd = -1;
volatile sig_atomic_t gRawApplied = 0;  // the terminal holds the unechoed mode
termios gSavedMode;
termios gRawMode;
struct sigaction gPrevious[kHandledCount];
bool gInstalled[kHandledCount];
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

std::size_t signalIndex(int sig) {
  std::size_t i = 0;
  while (i < kHandledCount && kHandledSignals[i] != sig) ++i;
  return i;
}

// True unless another process group runs in the terminal's foreground. A terminal that is not
// the controlling one has no foreground to lose.
bool ownsTerminal(int fd) {
  const pid_t fg = tcgetpgrp(fd);
  return fg < 0 || fg == getpgrp();
}

// Gives the terminal its previous mode back, if it holds the unechoed one.
void giveModeBack(int fd) {
  if (gRawApplied == 0) return;
  gRawApplied = 0;
  tcsetattr(fd, TCSANOW, &gSavedMode);
}

// Switches echo off again, but only in the foreground: a process continued in the background
// leaves the terminal to the shell until its next read stops it with SIGTTIN. Keys typed while
// echo was on were shown, so they are flushed rather than taken into the password.
void takeModeAgain(int fd) {
  if (!ownsTerminal(fd)) return;
  gRawApplied = 1;
  tcsetattr(fd, TCSAFLUSH, &gRawMode);
}

// For every handled signal but SIGCONT: the terminal gets its mode back first, then the signal
// acts as it would have without this handler: the process ends, stops, or runs the previous
// handler. Should the process go on (continued after a stop), echo goes off again before the
// next byte is read.
void onSignal(int sig) {
  const int savedErrno = errno;
  const int fd = gTermFd;
  const std::size_t i = signalIndex(sig);
  if (fd >= 0 && i < kHandledCount) {
    giveModeBack(fd);
    struct sigaction ours {};
    sigaction(sig, &gPrevious[i], &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(sig);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(sig, &ours, nullptr);
    takeModeAgain(fd);
  }
  errno = savedErrno;
}

// A stop this process could not catch (SIGSTOP) left the unechoed mode on the terminal, and
// the shell may have set its own since: on continuing, echo goes off again if it came back.
void onContinue(int /*sig*/) {
  const int savedErrno = errno;
  const int fd = gTermFd;
  termios now{};
  if (fd >= 0 && tcgetattr(fd, &now) == 0 &&
      (now.c_lflag & (ECHO | ICANON)) != (gRawMode.c_lflag & (ECHO | ICANON)))
    takeModeAgain(fd);
  errno = savedErrno;
}

// Switches fd to unechoed, byte-at-a-time input for its lifetime; signals stay on. A signal
// that ends or stops the process gives the terminal its mode back first; a signal that was
// ignored when the prompt began (SIGHUP under nohup) stays ignored.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd, &gSavedMode) != 0) return;
    gRawMode = gSavedMode;
    gRawMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    gRawMode.c_lflag |= ISIG;
    gRawMode.c_cc[VMIN] = 1;
    gRawMode.c_cc[VTIME] = 0;
    gTermFd = fd;
    gRawApplied = 0;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    for (int sig : kHandledSignals) sigaddset(&sa.sa_mask, sig);
    for (std::size_t i = 0; i < kHandledCount; ++i) {
      const int sig = kHandledSignals[i];
      sigaction(sig, nullptr, &gPrevious[i]);
      gInstalled[i] = sig == SIGCONT || gPrevious[i].sa_handler != SIG_IGN;
      if (!gInstalled[i]) continue;
      sa.sa_handler = sig == SIGCONT ? onContinue : onSignal;
      sigaction(sig, &sa, nullptr);
    }
    // Set first, so that a signal during the switch gives the mode back. TCSAFLUSH drops keys
    // typed before the prompt: the terminal has already shown them.
    gRawApplied = 1;
    while (tcsetattr(fd, TCSAFLUSH, &gRawMode) != 0 && errno == EINTR) {
    }
    active_ = true;
  }
  ~RawMode() {
    if (!active_) return;
    // Signals wait until the handlers are gone, then act as they would have without them.
    sigset_t handled, previous;
    sigemptyset(&handled);
    for (int sig : kHandledSignals) sigaddset(&handled, sig);
    sigprocmask(SIG_BLOCK, &handled, &previous);
    giveModeBack(fd_);
    for (std::size_t i = 0; i < kHandledCount; ++i)
      if (gInstalled[i]) sigaction(kHandledSignals[i], &gPrevious[i], nullptr);
    gTermFd = -1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  bool active_ = false;
};

void writeTerm(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that takes no output still gets read from
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads one unechoed line from the terminal fd after showing prompt on it.
Result<SecretBytes> readTerminal(int fd, std::string_view prompt) {
  SecretBytes password;
  std::optional<Error> failure;
  {
    // The mode is switched before the prompt shows, so nothing typed after it is echoed.
    RawMode raw(fd);
    writeTerm(fd, prompt);
    unsigned char b = 0;
    for (;;) {
      ssize_t n = ::read(fd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      // A hang-up reads as EIO: the end of input, like Ctrl-D.
      bool end = n == 0 || (n < 0 && errno == EIO) || (n == 1 && b == 0x04);
      if (n < 0 && !end) {
        failure = pathError("read", kStdinName, errno);
        break;
      }
      if (end) {
        if (password.empty()) failure = Error("EOF");
        break;
      }
      if (b == '\r' || b == '\n') break;
      if (b == 0x7F || b == 0x08) {
        if (!password.empty()) {
          password.back() = 0;
          password.pop_back();
        }
        continue;
      }
      if (password.size() == MaxTextSize) {
        failure = tooLarge();
        break;
      }
      password.push_back(b);
    }
    SecureWipe(&b, 1);
  }
  writeTerm(fd, "\n");
  if (failure) return *failure;
  return password;
}

// Makes path and its missing parents, accepting directories that already exist.
Status mkdirAll(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, ENOTDIR);
  }
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  if (start > 1) {
    Status parent = mkdirAll(path.substr(0, start - 1));
    if (!parent) return parent;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    int err = errno;
    // Made in the meantime, or "a/b/" after "a/b": fine as long as it is a directory.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, err);
  }
  return {};
}

// The length of the valid UTF-8 character that text starts with; 0 when it starts with none
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8Length(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t len = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < len || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return len;
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](unsigned char b) {
    shown += "\\x";
    shown += kHex[b >> 4];
    shown += kHex[b & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t') || b == 0x7F) {
        escape(b);
      } else {
        shown += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t len = utf8Length(text.substr(i));
    if (len == 0) {
      // A lone byte: in the C1 range an 8-bit terminal takes it as a control (0x9B as CSI).
      if (b <= 0x9F) {
        escape(b);
      } else {
        shown += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const bool c1 = len == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    for (std::size_t k = i; k < i + len; ++k) {
      if (c1) {
        escape(static_cast<unsigned char>(text[k]));
      } else {
        shown += text[k];
      }
    }
    i += len;
  }
  return shown;
}

bool isTerm(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0;
}

Result<SecretBytes> readLine(int fd) {
  SecretBytes& pending = readAhead();
  std::size_t scanned = 0;
  for (;;) {
    auto lf = std::find(pending.begin() + static_cast<std::ptrdiff_t>(scanned), pending.end(),
                        std::uint8_t{'\n'});
    if (lf != pending.end()) {
      std::size_t len = static_cast<std::size_t>(lf - pending.begin());
      std::size_t keep = len > 0 && pending[len - 1] == '\r' ? len - 1 : len;
      if (keep > MaxTextSize) break;
      SecretBytes line(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(keep));
      dropFront(pending, len + 1);
      return line;
    }
    // Even a CR LF next would leave more than the cap before it.
    if (pending.size() >= kMostPending) break;
    scanned = pending.size();
    const std::size_t old = pending.size();
    const std::size_t room = std::min(kBlockSize, kMostPending - old);
    if (pending.capacity() < old + room)
      pending.reserve(std::min(std::max(2 * pending.capacity(), old + room), kMostPending));
    pending.resize(old + room);
    ssize_t n = 0;
    do {
      n = ::read(fd, pending.data() + old, room);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    pending.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) {
      // An unterminated last line is never used as a password.
      SecureWipe(pending.data(), pending.size());
      pending.clear();
      if (n == 0) return Error("EOF");
      return pathError("read", kStdinName, err);
    }
  }
  SecureWipe(pending.data(), pending.size());
  pending.clear();
  return tooLarge();
}

SecretBytes readPassword(int fd, std::string_view prompt) {
  Result<SecretBytes> r = isTerm(fd) ? readTerminal(fd, prompt) : readLine(fd);
  if (!r && r.error() == tooLarge()) exitf("Error: %v", {r.error()});
  if (!r) exitf("Error: failed to read password: %v", {r.error()});
  return std::move(r).value();
}

void mkdirs(const std::string& path) {
  if (path.empty() || path == "." || path == "/" || path == "\\") return;
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return;
  const int err = errno;
  if (err != ENOENT) exitf("Error: %v", {pathError("mkdir", path, err)});
  Status s = mkdirAll(path);
  if (!s) exitf("Error: %v", {s.error()});
}

}  // namespace quorvane::cmd
