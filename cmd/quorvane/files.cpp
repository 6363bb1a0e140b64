// Whole-file reads and writes, renames and status queries for the commands.
// Every failure names the system call and the path, like
// "open PATH: No such file or directory".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {

namespace {

// No limit on a whole-file read.
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Reads fd to its end into out, but never more than limit + 1 bytes: past
// limit it fails with "PATH is too large", so a device or a pipe that never
// ends cannot take all memory. The buffer grows in place, so for SecretBytes
// every outgrown block is wiped by its allocator.
template <class Buffer>
Status readAll(int fd, const std::string& path, Buffer& out, std::size_t limit) {
  const std::size_t most = limit == kNoLimit ? limit : limit + 1;
  struct stat st {};
  std::size_t capacity = 4096;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte more than the size, so the end shows up without a regrow.
    capacity = static_cast<std::uint64_t>(st.st_size) < most
                   ? static_cast<std::size_t>(st.st_size) + 1
                   : most;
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
    ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n > 0) {
      len += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    out.resize(len);
    return pathError("read", path, err);
  }
  out.resize(len);
  return {};
}

template <class Buffer>
Result<Buffer> readWhole(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  Buffer contents;
  Status st = readAll(fd, path, contents, limit);
  ::close(fd);
  if (!st) return st.error();
  return contents;
}

Status writeAll(int fd, const std::string& path, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A regular file never takes zero bytes without an error; treat it as one
    // rather than spin.
    return pathError("write", path, n < 0 ? errno : EIO);
  }
  return {};
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  return readWhole<std::string>(path, kNoLimit);
}

Result<SecretBytes> readSecretFile(const std::string& path) {
  return readWhole<SecretBytes>(path, MaxTextSize);
}

Status writeFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return pathError("open", path, errno);
  if (Status st = writeAll(fd, path, data); !st) {
    ::close(fd);
    return st;
  }
  if (::close(fd) != 0 && errno != EINTR) return pathError("close", path, errno);
  return {};
}

namespace {

// Flushes a directory so that entries just made or renamed in it survive a
// crash.
Status syncDirectory(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return pathError("open", dir, errno);
  int rc = ::fsync(dfd);
  int err = errno;
  ::close(dfd);
  // Some file systems cannot sync a directory; the entry itself stands.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return pathError("sync", dir, err);
  return {};
}

// Makes path as a new file with exactly mode, fills it with data and flushes
// it to disk. O_EXCL with O_NOFOLLOW: whatever stands at path, link or not,
// is never opened, so only a file this process made is chmod-ed or written.
// A file it made but could not fill is removed again, if the name still
// leads to it.
Status writeNewFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return pathError("open", path, errno);
  Status st;
  // The umask may have taken bits away; a secret needs exactly these.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) st = pathError("chmod", path, errno);
  if (st) st = writeAll(fd, path, data);
  if (st && ::fsync(fd) != 0) st = pathError("sync", path, errno);
  if (!st) {
    struct stat mine {};
    struct stat there {};
    if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
    return st;
  }
  if (::close(fd) != 0 && errno != EINTR) return pathError("close", path, errno);
  return {};
}

}  // namespace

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
      if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return pathError("remove", tmp, errno);
      break;
    case EntryKind::Directory:
    case EntryKind::Other:
      return notRegular(tmp);
  }
  if (Status st = writeNewFile(tmp, data, mode); !st) return st;
  return renameFile(tmp, path);
}

Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return pathError("rename", from + " " + to, errno);
  }
  // The new name is only durable once the directory entry is on disk.
  return syncDirectory(dirName(to));
}

Result<EntryKind> entryKind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return EntryKind::Missing;
    return pathError("stat", path, errno);
  }
  if (S_ISREG(st.st_mode)) return EntryKind::Regular;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  return EntryKind::Other;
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

Result<std::string> resolvePath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return pathError("realpath", path, errno);
  std::string out(real);
  std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
  return out;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool hasA = ::stat(a.c_str(), &sa) == 0;
  const bool hasB = ::stat(b.c_str(), &sb) == 0;
  if (hasA || hasB) return hasA && hasB && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (baseName(a) != baseName(b)) return false;
  if (::stat(dirName(a).c_str(), &sa) == 0 && ::stat(dirName(b).c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return cleanPath(a) == cleanPath(b);
}

Result<int> openRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  return fd;
}

bool isDirectory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

void closeFile(int fd) { ::close(fd); }

StatResult statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {true, false, std::nullopt};
  int err = errno;
  return {false, err == ENOENT, pathError("stat", path, err)};
}

}  // namespace quorvane::cmd
