// Home directory, temporary directory and the version line's names on POSIX systems.
#include <cstdlib>

#include "platform/env.hpp"

namespace quorvane::cmd {

#if defined(__linux__)
const char* const osName = "linux";
#elif defined(__APPLE__)
const char* const osName = "darwin";
#elif defined(__FreeBSD__)
const char* const osName = "freebsd";
#else
const char* const osName = "unknown";
#endif

#if defined(__x86_64__)
const char* const archName = "amd64";
#elif defined(__aarch64__)
const char* const archName = "arm64";
#elif defined(__i386__)
const char* const archName = "386";
#elif defined(__arm__)
const char* const archName = "arm";
#else
const char* const archName = "unknown";
#endif

Result<std::string> homedir() { return homeFrom(std::getenv("HOME"), PathStyle::Posix); }

std::string tempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

}  // namespace quorvane::cmd
