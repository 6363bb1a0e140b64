// Which file a path names, to tell two names of one file apart.
#pragma once

#include <optional>
#include <string>

#include "sys/file.hpp"

namespace quorvane::sys {

// Where a path leads, to tell two names of one file apart: the file's
// identity when it exists (links followed), so that "./f", "d/../f", a link
// and on Windows another letter case or a short name all meet; otherwise the
// identity of the directory it would be made in and its last element, or,
// where that directory cannot be examined either, the cleaned path. Names
// are compared without ASCII case on Windows, whose file systems ignore it.
struct Place {
  std::optional<FileId> file;
  std::optional<FileId> dir;
  std::string name;
  friend bool operator==(const Place&, const Place&) = default;
  friend bool operator<(const Place& a, const Place& b);
};
Place placeOf(const std::string& path);

// Whether a and b name the same file: placeOf(a) == placeOf(b).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace quorvane::sys
