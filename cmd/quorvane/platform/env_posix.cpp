// Home directory and temporary directory on POSIX systems.
#include <cstdlib>

#include "platform/env.hpp"

namespace quorvane::cmd {

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, since a later setenv may invalidate getenv's pointer; a variable set but empty gives
  // an empty string, not nullopt.
  return std::string(value);
}

Result<std::string> homedir() { return homeFrom(std::getenv("HOME"), PathStyle::Posix); }

std::string tempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so the result is never empty.
  return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

}  // namespace quorvane::cmd
