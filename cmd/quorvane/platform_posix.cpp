// Home directory, lexical paths and system error texts on POSIX systems.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.hpp"

namespace quorvane::cmd {

#if defined(__linux__)
const char* const osName = "linux";
#elif defined(__APPLE__)
const char* const osName = "darwin";
#elif defined(__FreeBSD__)
const char* const osName = "freebsd";
#elif defined(_WIN32)
const char* const osName = "windows";
#else
const char* const osName = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
const char* const archName = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
const char* const archName = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
const char* const archName = "386";
#elif defined(__arm__) || defined(_M_ARM)
const char* const archName = "arm";
#else
const char* const archName = "unknown";
#endif

Result<std::string> homedir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Error("$HOME is not defined");
  return std::string(home);
}

Error pathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  return Error(std::move(text));
}

}  // namespace quorvane::cmd
