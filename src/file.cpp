#include "file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "quorvane/stream.hpp"

namespace quorvane {
namespace {

Error pathError(const char* op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err), err);
}

// Closes the descriptor on every way out, keeping errno of the failure.
struct FdCloser {
  int fd;
  explicit FdCloser(int f) : fd(f) {}
  FdCloser(const FdCloser&) = delete;  // one owner, one close
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
};

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  FdCloser closer{fd};

  // One byte past the cap tells a file that is too large from one that
  // fills it exactly; nothing beyond is read, so a device without end
  // costs no more than that.
  std::string data;
  char buf[8192];
  for (;;) {
    const std::size_t want = std::min(sizeof buf, MaxTextSize + 1 - data.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      try {
        data.append(buf, static_cast<std::size_t>(n));
      } catch (const std::bad_alloc&) {
        return pathError("read", path, ENOMEM);
      }
      if (data.size() > MaxTextSize) return Error(path + " is too large");
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      return pathError("read", path, errno);
    }
  }
}

}  // namespace quorvane
