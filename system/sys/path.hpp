// Lexical path operations for both path styles: POSIX, where '/' alone
// separates, and Windows, where '/' and '\' both do, a drive ("C:") or a
// share ("\\host\share") may lead the path, and a cleaned path is written
// with '\' only. Nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::sys {

enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle hostPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle hostPathStyle = PathStyle::Posix;
#endif

// cleanPath: no doubled or trailing separators, no "." elements, "dir/.."
// pairs removed, ".." above the root dropped; "." for an empty result.
// joinPath cleans the joined path; dirName is "." for a bare name.
// baseName is the last element, trailing separators dropped: "." for an
// empty path or a bare drive ("C:", that drive's current directory), the
// separator for a root ("/", "C:\", "\\host\share").
std::string cleanPath(std::string_view path, PathStyle style = hostPathStyle);
std::string joinPath(std::string_view a, std::string_view b, PathStyle style = hostPathStyle);
std::string dirName(std::string_view path, PathStyle style = hostPathStyle);
std::string baseName(std::string_view path, PathStyle style = hostPathStyle);

}  // namespace quorvane::sys
