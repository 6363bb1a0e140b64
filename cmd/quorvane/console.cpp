#include "console.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cli.hpp"
#include "platform.hpp"

namespace quorvane::cmd {
namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr const char* kStdinName = "/dev/stdin";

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

// What a signal handler needs to give the terminal its mode back while echo is off.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): a handler reaches only globals
volatile sig_atomic_t gTermFd = -1;
termios gSavedMode;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP};

void restoreAndReraise(int sig) {
  if (gTermFd >= 0) tcsetattr(gTermFd, TCSANOW, &gSavedMode);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(sig);  // dies of the same signal, as if there had been no handler
}

// Switches fd to unechoed, byte-at-a-time input for its lifetime; signals stay on. Ctrl-C
// and friends still end the process, but with the terminal's mode restored first.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd, &saved_) != 0) return;
    gSavedMode = saved_;
    gTermFd = fd;
    struct sigaction sa {};
    sa.sa_handler = restoreAndReraise;
    sigemptyset(&sa.sa_mask);
    for (int sig : kRestoreSignals) sigaddset(&sa.sa_mask, sig);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
      sigaction(kRestoreSignals[i], &sa, &previous_[i]);
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_lflag |= ISIG;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    active_ = true;
  }
  ~RawMode() {
    if (!active_) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
      sigaction(kRestoreSignals[i], &previous_[i], nullptr);
    gTermFd = -1;
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
  struct sigaction previous_[std::size(kRestoreSignals)]{};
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

}  // namespace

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
      SecretBytes line(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(keep));
      dropFront(pending, len + 1);
      return line;
    }
    scanned = pending.size();
    const std::size_t old = pending.size();
    pending.resize(old + kBlockSize);
    ssize_t n = 0;
    do {
      n = ::read(fd, pending.data() + old, kBlockSize);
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
}

SecretBytes readPassword(int fd, std::string_view prompt) {
  Result<SecretBytes> r = isTerm(fd) ? readTerminal(fd, prompt) : readLine(fd);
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
