// What the program learns from its surroundings: the home directory, the
// environment and the names of the system and processor it was built for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "system.hpp"
#include "quorvane/result.hpp"

namespace quorvane::cmd {

// "linux", "windows", ... and "amd64", "arm64", ... for the version line.
#if defined(_WIN32)
inline constexpr const char* osName = "windows";
#elif defined(__linux__)
inline constexpr const char* osName = "linux";
#elif defined(__APPLE__)
inline constexpr const char* osName = "darwin";
#elif defined(__FreeBSD__)
inline constexpr const char* osName = "freebsd";
#else
inline constexpr const char* osName = "unknown";
#endif

#if defined(__x86_64__)
inline constexpr const char* archName = "amd64";
#elif defined(__aarch64__)
inline constexpr const char* archName = "arm64";
#elif defined(__i386__)
inline constexpr const char* archName = "386";
#elif defined(__arm__)
inline constexpr const char* archName = "arm";
#else
inline constexpr const char* archName = "unknown";
#endif

// The failure of the home directory lookup, in the words of each system:
// the variable it reads, as that system's shell writes it.
inline std::string_view homeUnsetText(PathStyle style) {
  return style == PathStyle::Windows ? "%userprofile% is not defined" : "$HOME is not defined";
}

// The home directory from the value of its variable (HOME, or USERPROFILE
// on Windows); unset (null) and empty both fail with homeUnsetText.
inline Result<std::string> homeFrom(const char* value, PathStyle style = hostPathStyle) {
  if (value == nullptr || *value == '\0') return Error(std::string(homeUnsetText(style)));
  return std::string(value);
}

// The user's home directory.
Result<std::string> homedir();

// The value of the environment variable name (ASCII), in UTF-8 on every
// system; nothing when it is unset.
std::optional<std::string> environmentValue(const char* name);

// Where temporary files go when no better place serves ($TMPDIR, else /tmp).
std::string tempDirectory();

}  // namespace quorvane::cmd
