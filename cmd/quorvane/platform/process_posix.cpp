#include <sys/prctl.h>
#include <sys/resource.h>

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

}  // namespace quorvane::cmd
