#include "files.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "cli.hpp"

namespace quorvane::cmd {

namespace {

// No limit on a whole-file read.
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Reads file to its end into out, but never more than limit + 1 bytes: past
// limit it fails with "PATH is too large", so a device or a pipe that never
// ends cannot take all memory. The buffer grows in place, so for SecretBytes
// every outgrown block is wiped by its allocator.
template <class Buffer>
Status readInto(File& file, const std::string& path, Buffer& out, std::size_t limit) {
  const std::size_t most = limit == kNoLimit ? limit : limit + 1;
  std::size_t capacity = 4096;
  if (std::optional<std::uint64_t> size = regularSize(file)) {
    // One byte more than the size, so the end shows up without a regrow.
    capacity = *size < most ? static_cast<std::size_t>(*size) + 1 : most;
  }
  out.resize(std::min(capacity, most));
  std::size_t len = 0;
  for (;;) {
    if (len == out.size()) {
      if (len == most) {
        out.resize(0);
        return Error(path + " is too large");
      }
      out.resize(out.size() <= most / 2 ? out.size() * 2 : most);
    }
    auto* at = reinterpret_cast<std::uint8_t*>(out.data()) + len;
    Result<std::size_t> n = readSome(file, std::span(at, out.size() - len), path);
    if (!n) {
      out.resize(len);
      return n.error();
    }
    if (*n == 0) break;
    len += *n;
  }
  out.resize(len);
  return {};
}

template <class Buffer>
Result<Buffer> readWhole(File& file, const std::string& path, std::size_t limit) {
  Buffer contents;
  Status st = readInto(file, path, contents, limit);
  if (!st) return st.error();
  return contents;
}

template <class Buffer>
Result<Buffer> readPath(const std::string& path, std::size_t limit) {
  Result<File> file = openFile(path, OpenMode::Read);
  if (!file) return file.error();
  return readWhole<Buffer>(*file, path, limit);
}

// Makes path as a new file with exactly mode, fills it with data and flushes
// it to disk. Whatever stands at path, link or not, is never opened, so only
// a file this process made has its bits set or is written. A file it made
// but could not fill is removed again, if the name still leads to it.
Status writeNewFile(const std::string& path, std::string_view data, unsigned mode) {
  Result<File> file = openFile(path, OpenMode::CreateNew, mode);
  if (!file) return file.error();
  // The umask may have taken bits away; a secret needs exactly these.
  Status st = setBits(*file, path, mode);
  if (st) st = writeAll(*file, path, data);
  if (st) st = syncFile(*file, path);
  if (!st) {
    std::optional<FileId> mine = fileId(*file);
    if (mine && mine == pathId(path, false)) (void)removeEntry(path);
    return st;
  }
  return file->closeChecked(path);
}

bool isSeparator(char c) { return c == '/' || (hostPathStyle == PathStyle::Windows && c == '\\'); }

// Makes path and its missing parents, accepting directories that already exist.
Status mkdirAll(const std::string& path) {
  if (isDirectoryPath(path)) return {};
  if (statPath(path).exists) return notADirectory(path);
  std::size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  if (start > 1) {
    Status parent = mkdirAll(path.substr(0, start - 1));
    if (!parent) return parent;
  }
  if (Status made = makeDirectory(path, 0755); !made) {
    // Made in the meantime, or "a/b/" after "a/b": fine as long as it is a directory.
    Result<EntryKind> now = entryKind(path);
    if (now && *now == EntryKind::Directory) return {};
    return made;
  }
  return {};
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  return readPath<std::string>(path, kNoLimit);
}

Result<SecretBytes> readSecretFile(const std::string& path) {
  return readPath<SecretBytes>(path, MaxTextSize);
}

Result<std::string> readAll(File& file, const std::string& path) {
  return readWhole<std::string>(file, path, kNoLimit);
}

Result<SecretBytes> readAllSecret(File& file, const std::string& path) {
  return readWhole<SecretBytes>(file, path, MaxTextSize);
}

Status writeAll(File& file, std::string_view path, std::string_view data) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  while (!bytes.empty()) {
    Result<std::size_t> n = writeSome(file, bytes, path);
    if (!n) return n.error();
    // A regular file never takes zero bytes without an error; treat it as one rather than spin.
    if (*n == 0) return Error("write " + std::string(path) + ": Input/output error");
    bytes = bytes.subspan(*n);
  }
  return {};
}

Status writeFile(const std::string& path, std::string_view data, unsigned mode) {
  Result<File> file = openFile(path, OpenMode::WriteTruncate, mode);
  if (!file) return file.error();
  if (Status st = writeAll(*file, path, data); !st) return st;
  return file->closeChecked(path);
}

Error notRegular(const std::string& path) { return Error(path + " is not a regular file"); }

Status createFile(const std::string& path, std::string_view data, unsigned mode) {
  if (Status st = writeNewFile(path, data, mode); !st) return st;
  return syncDirectory(dirName(path));
}

Status replaceFile(const std::string& path, std::string_view data, unsigned mode) {
  Result<EntryKind> target = entryKind(path);
  if (!target) return target.error();
  if (*target == EntryKind::Directory || *target == EntryKind::Other) return notRegular(path);

  // A leftover of an interrupted run, or something planted: a regular file
  // or a link goes (the entry, never what a link leads to); anything else
  // is not ours to remove.
  const std::string tmp = path + ".tmp";
  Result<EntryKind> old = entryKind(tmp);
  if (!old) return old.error();
  switch (*old) {
    case EntryKind::Missing:
      break;
    case EntryKind::Regular:
    case EntryKind::Link:
      if (Status st = removeEntry(tmp); !st && !isNotFound(st.error())) return st;
      break;
    case EntryKind::Directory:
    case EntryKind::Other:
      return notRegular(tmp);
  }
  if (Status st = writeNewFile(tmp, data, mode); !st) return st;
  return renameFile(tmp, path);
}

Status renameFile(const std::string& from, const std::string& to) {
  if (Status st = renameEntry(from, to); !st) return st;
  // The new name is only durable once the directory entry is on disk.
  return syncDirectory(dirName(to));
}

Result<std::string> replaceTarget(const std::string& path, EntryKind kind) {
  std::string target = path;
  if (kind == EntryKind::Link) {
    Result<std::string> real = resolvePath(path);
    if (!real) return target;  // it leads nowhere: the link itself is replaced
    target = std::move(real).value();
    // Where the file cannot be examined, the step that follows says why.
    Result<EntryKind> resolved = entryKind(target);
    if (!resolved) return target;
    kind = *resolved;
  }
  if (kind == EntryKind::Directory || kind == EntryKind::Other) return notRegular(target);
  return target;
}

bool operator<(const Place& a, const Place& b) {
  auto id = [](const std::optional<FileId>& f) {
    return std::tuple(f.has_value(), f ? f->device : 0, f ? f->index : 0);
  };
  if (id(a.file) != id(b.file)) return id(a.file) < id(b.file);
  if (id(a.dir) != id(b.dir)) return id(a.dir) < id(b.dir);
  return a.name < b.name;
}

Place placeOf(const std::string& path) {
  if (std::optional<FileId> file = pathId(path, true)) return {file, std::nullopt, ""};
  std::optional<FileId> dir = pathId(dirName(path), true);
  std::string name = dir ? baseName(path) : cleanPath(path);
  if (hostPathStyle == PathStyle::Windows) {
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
  }
  return {std::nullopt, dir, std::move(name)};
}

bool sameFile(const std::string& a, const std::string& b) { return placeOf(a) == placeOf(b); }

void mkdirs(const std::string& path) {
  if (path.empty() || path == "." || path == "/" || path == "\\") return;
  Status made = makeDirectory(path, 0755);
  if (made || isAlreadyExists(made.error())) return;
  if (!isNotFound(made.error())) fail(made.error());
  check(mkdirAll(path));
}

ReadResult FileReader::Read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return {};
  Result<std::size_t> n = readSome(file_, buffer, name_);
  if (!n) return {0, false, n.error()};
  if (*n == 0) return {0, true, std::nullopt};
  return {*n, false, std::nullopt};
}

}  // namespace quorvane::cmd
