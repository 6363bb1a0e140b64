// The terminal on POSIX systems: termios for the mode, signal handlers that
// give the terminal its mode back before the process ends or stops.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>

#include "platform/console.hpp"

namespace quorvane::cmd {
namespace {

// Signals that may arrive while echo is off: those that end the process by default, the
// job-control stops, and SIGCONT, which ends a stop.
constexpr int kHandledSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1,
                                   SIGUSR2, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr std::size_t kHandledCount = std::size(kHandledSignals);

// What the handlers need to give the terminal its mode back and take it again. Only one
// ConsoleMode is active at a time, and the process has a single thread.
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

}  // namespace

bool isTerm(File& file) {
  termios t{};
  return file.valid() && tcgetattr(file.native(), &t) == 0;
}

// Signals stay on in the unechoed mode. A signal that was ignored when the
// prompt began (SIGHUP under nohup) stays ignored.
ConsoleMode::ConsoleMode(File& console) : console_(console.native()) {
  const auto fd = console_;
  if (!console.valid() || tcgetattr(fd, &gSavedMode) != 0) return;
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

ConsoleMode::~ConsoleMode() {
  if (!active_) return;
  // Signals wait until the handlers are gone, then act as they would have without them.
  sigset_t handled, previous;
  sigemptyset(&handled);
  for (int sig : kHandledSignals) sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, &previous);
  giveModeBack(console_);
  for (std::size_t i = 0; i < kHandledCount; ++i)
    if (gInstalled[i]) sigaction(kHandledSignals[i], &gPrevious[i], nullptr);
  gTermFd = -1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

Result<Key> readKey(File& console, std::uint8_t& byte) {
  for (;;) {
    const ssize_t n = ::read(console.native(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // A hang-up reads as EIO: the end of input, like Ctrl-D.
    if (n == 0 || (n < 0 && errno == EIO)) return Key::End;
    if (n < 0) return pathError("read", stdinName, errno);
    // The unechoed mode leaves the special characters as the user set them.
    termios mode{};
    const bool known = tcgetattr(console.native(), &mode) == 0;
    const auto special = [&](int which) -> std::optional<std::uint8_t> {
      if (!known || mode.c_cc[which] == _POSIX_VDISABLE) return std::nullopt;
      return static_cast<std::uint8_t>(mode.c_cc[which]);
    };
    return terminalKeys(special(VKILL), special(VWERASE)).of(byte);
  }
}

void writeConsole(File& console, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(console.native(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that takes no output still gets read from
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quorvane::cmd
