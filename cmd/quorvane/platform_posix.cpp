// Home directory, lexical paths and system error texts on POSIX systems.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanPath(joined);
}

std::string dirName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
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
