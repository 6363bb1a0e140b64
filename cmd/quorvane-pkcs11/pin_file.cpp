// The helper's reading of a pin-source file: the system calls, and what the
// file may be besides a regular one (a pipe, a FIFO, a device).
#include "pin_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "protocol.hpp"
#include "token.hpp"

namespace quorvane::pkcs11 {

namespace {

[[noreturn]] void fail(const std::string& text) { throw Failure{std::string(kFailShown), text}; }

[[noreturn]] void failTooLong(const std::string& source) {
  fail("the PIN in " + source + " is longer than " + std::to_string(kMaxPin) + " bytes");
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { static_cast<void>(::close(fd_)); }  // read only: nothing to lose
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

 private:
  int fd_;
};

// One byte more than the longest PIN, for the CR of a CR LF.
using LineBuffer = std::array<char, kMaxPin + 1>;

class WipedOnExit {
 public:
  explicit WipedOnExit(LineBuffer& buffer) : buffer_(buffer) {}
  ~WipedOnExit() { Message::wipe(buffer_.data(), buffer_.size()); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  LineBuffer& buffer_;
};

// Waits until fd has something to read. A pipe whose writer takes its time
// must not outlive quorvane: the helper's channel is quorvane's end, and its
// closing ends the helper here (quorvaneEnd -1: nothing to watch).
void awaitInput(int fd, int quorvaneEnd) {
  for (;;) {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {quorvaneEnd, POLLRDHUP, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;  // the read that follows tells
    if (fds[1].revents & (POLLHUP | POLLRDHUP | POLLERR)) ::_exit(1);
    if (fds[0].revents != 0) return;
  }
}

}  // namespace

std::string readPinFile(const std::string& path, const std::string& source) {
  const std::string cannot = "cannot read the PIN from " + source + ": ";
  // Without blocking, so that a FIFO with no writer yet does not hold the
  // open; never as the helper's terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fail(cannot + std::strerror(errno));
  const Descriptor opened(fd);
  // The helper is in a process group of its own: reading a terminal would
  // stop it, with quorvane waiting for its answer.
  if (::isatty(fd)) fail(cannot + "it is a terminal");
  // Left without blocking: each read follows a poll that found input, and a
  // byte another reader of the same pipe took first sends us back to the
  // poll, still watching quorvane, instead of into a read that waits for good.

  // Read a byte at a time: nothing past the line's end is taken in, and the
  // line goes only into a buffer wiped on every way out.
  const int quorvaneEnd = ::fcntl(kChannel, F_GETFD) != -1 ? kChannel : -1;
  LineBuffer line;
  const WipedOnExit wiped(line);
  std::size_t n = 0;
  for (;;) {
    awaitInput(fd, quorvaneEnd);
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) fail(cannot + std::strerror(errno));
    if (got == 0 || c == '\n') break;
    if (n == line.size()) failTooLong(source);
    line[n++] = c;
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  if (n > kMaxPin) failTooLong(source);
  if (n == 0) fail("no PIN in " + source);
  std::string pin;
  pin.reserve(kMaxPin);
  pin.assign(line.data(), n);
  return pin;
}

}  // namespace quorvane::pkcs11
