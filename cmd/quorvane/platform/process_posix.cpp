#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process.hpp"

namespace quorvane::cmd {
namespace {

Error systemError(const char* operation) {
  return Error(std::string(operation) + ": " + std::strerror(errno));
}

}  // namespace

Status disableCoreDumps() {
  // The limit alone is not enough: the kernel does not enforce it when the
  // core pattern pipes to a helper. The dumpable flag stops that as well.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return systemError("setrlimit");
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return systemError("prctl");
  return {};
}

Status openClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since those below it are open by now.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return systemError("open /dev/null");
    if (null != fd) {
      const int moved = ::dup2(null, fd);
      ::close(null);
      if (moved < 0) return systemError("dup2");
    }
  }
  return {};
}

}  // namespace quorvane::cmd
