#include "sys/path.hpp"

#include <vector>

namespace quorvane::sys {
namespace {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

char separator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

// The length of the drive ("C:") or share ("\\host\share") that leads a
// Windows path; 0 for none, and always 0 for POSIX paths.
std::size_t volumeLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::Windows) return 0;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && path[1] == ':' && letter(path[0])) return 2;
  // A share needs both a host and a share name behind two separators.
  if (path.size() < 5 || !isSeparator(path[0], style) || !isSeparator(path[1], style) ||
      isSeparator(path[2], style)) {
    return 0;
  }
  std::size_t i = 3;
  while (i < path.size() && !isSeparator(path[i], style)) ++i;
  if (i + 1 >= path.size() || isSeparator(path[i + 1], style)) return 0;
  ++i;
  while (i < path.size() && !isSeparator(path[i], style)) ++i;
  return i;
}

// The volume as written in a cleaned path.
std::string cleanVolume(std::string_view volume, PathStyle style) {
  std::string out(volume);
  for (char& c : out)
    if (isSeparator(c, style)) c = separator(style);
  return out;
}

}  // namespace

std::string cleanPath(std::string_view path, PathStyle style) {
  const std::size_t vol = volumeLength(path, style);
  std::string out = cleanVolume(path.substr(0, vol), style);
  path.remove_prefix(vol);
  // A share is a root of its own; only a drive takes a "." for the empty rest ("C:.").
  if (path.empty() && vol > 2) return out;
  const bool rooted = !path.empty() && isSeparator(path.front(), style);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !isSeparator(path[j], style)) ++j;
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
  if (rooted) out += separator(style);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += separator(style);
    out += parts[k];
  }
  if (!rooted && parts.empty()) out += '.';
  return out;
}

std::string joinPath(std::string_view a, std::string_view b, PathStyle style) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b, style);
  if (b.empty()) return cleanPath(a, style);
  std::string joined(a);
  // "C:" and "x" make "C:x", relative to that drive's current directory, not "C:\x".
  const bool bareDrive = a.size() == 2 && volumeLength(a, style) == 2;
  if (!bareDrive) joined += separator(style);
  joined += b;
  return cleanPath(joined, style);
}

std::string dirName(std::string_view path, PathStyle style) {
  const std::size_t vol = volumeLength(path, style);
  std::size_t last = path.size();
  while (last > vol && !isSeparator(path[last - 1], style)) --last;
  if (last == vol) return cleanVolume(path.substr(0, vol), style) + ".";
  return cleanPath(path.substr(0, last), style);
}

std::string baseName(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  const std::size_t vol = volumeLength(path, style);
  std::string_view rest = path.substr(vol);
  while (!rest.empty() && isSeparator(rest.back(), style)) rest.remove_suffix(1);
  std::size_t first = rest.size();
  while (first > 0 && !isSeparator(rest[first - 1], style)) --first;
  rest.remove_prefix(first);
  if (!rest.empty()) return std::string(rest);
  // Nothing but a volume and separators. A bare drive ("C:") names that
  // drive's current directory, as "" names this one; a share, like "/" or
  // "C:\", is a root.
  if (vol == 2 && path.size() == 2) return ".";
  return std::string(1, separator(style));
}

}  // namespace quorvane::sys
