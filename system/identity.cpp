/*
 * Reduces each path to a Place, by file id or else by parent and name, so that two spellings of
 * one file compare equal.
 */
#include "sys/identity.hpp"

#include <algorithm>
#include <tuple>

#include "sys/path.hpp"

namespace quorvane::sys {

bool operator<(const Place& a, const Place& b) {
  auto id = [](const std::optional<FileId>& f) {
    // The flag goes first so that no id sorts before a real id of 0, 0.
    return std::tuple(f.has_value(), f ? f->device : 0, f ? f->index : 0);
  };
  if (id(a.file) != id(b.file)) return id(a.file) < id(b.file);
  if (id(a.dir) != id(b.dir)) return id(a.dir) < id(b.dir);
  return a.name < b.name;
}

Place placeOf(const std::string& path) {
  if (std::optional<FileId> file = pathId(path, true)) return {file, std::nullopt, ""};
  std::optional<FileId> dir = pathId(dirName(path), true);
  // Without a parent id, only the whole cleaned path can tell places apart.
  std::string name = dir ? baseName(path) : cleanPath(path);
  if (hostPathStyle == PathStyle::Windows) {
    // Folds ASCII only: "Key" matches "KEY", but "É" and "é" stay different.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
  }
  return {std::nullopt, dir, std::move(name)};
}

bool sameFile(const std::string& a, const std::string& b) { return placeOf(a) == placeOf(b); }

}  // namespace quorvane::sys
