#include "spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {

namespace {

// Failures that say a place has no room for the copy, or takes no file at
// all: the next place may serve.
bool noRoom(int err) {
  return err == ENOSPC || err == EDQUOT || err == EROFS || err == EACCES || err == ENOENT;
}

// O_TMPFILE failures that mean the file system (or kernel) does not offer
// it, so a named file made in the same place may still do.
bool unnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Writes all of bytes to fd; 0, or the errno of the failed write.
int writeAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t* written = nullptr) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A file never takes zero bytes without an error; treat it as one rather than spin.
    if (n == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    if (written != nullptr) *written += static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace

Result<TempFile> openUnnamedTemp(const std::vector<std::string>& dirs, bool tryUnnamed) {
  if (dirs.empty()) return Error("no directory for a temporary file");
  std::optional<Error> failure;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const std::string pattern = joinPath(dirs[i], "quorvane-XXXXXX");
    bool named = true;
    int err = 0;
#ifdef O_TMPFILE
    if (tryUnnamed) {
      int fd = ::open(dirs[i].c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd >= 0) return TempFile{fd, dirs[i], i};
      err = errno;
      named = unnamedUnsupported(err);
    }
#else
    (void)tryUnnamed;
#endif
    if (named) {
      // The file carries a name only between mkstemp and unlink.
      std::string name = pattern;  // mkstemp fills in the X's, also when it fails
      int fd = ::mkstemp(name.data());
      if (fd >= 0) {
        if (::unlink(name.c_str()) != 0) {
          Error error = pathError("remove", name, errno);
          ::close(fd);
          return error;
        }
        return TempFile{fd, name, i};
      }
      err = errno;
    }
    failure = pathError("open", pattern, err);
    if (!noRoom(err)) break;
  }
  return *failure;
}

Spool::Spool(std::vector<std::string> dirs, std::size_t memoryLimit)
    : dirs_(std::move(dirs)), memoryLimit_(memoryLimit) {}

Spool::~Spool() {
  // The file has no name: closing it frees its space.
  if (fd_ >= 0) ::close(fd_);
}

Status Spool::spill() {
  Result<TempFile> temp = openUnnamedTemp(dirs_);
  if (!temp) return temp.error();
  fd_ = temp->fd;
  name_ = std::move(temp->where);
  place_ = temp->index;
  Status s = writeOut(memory_);
  std::vector<std::uint8_t>().swap(memory_);
  return s;
}

Status Spool::writeOut(std::span<const std::uint8_t> bytes) {
  for (;;) {
    std::uint64_t before = size_;
    int err = writeAll(fd_, bytes, &size_);
    if (err == 0) return {};
    if (!noRoom(err)) return pathError("write", name_, err);
    bytes = bytes.subspan(static_cast<std::size_t>(size_ - before));
    if (Status moved = moveOn(err); !moved) return moved;
  }
}

Status Spool::moveOn(int err) {
  std::string failed = name_;
  std::vector<std::uint8_t> block(std::size_t{64} * 1024);
  for (;;) {
    if (place_ + 1 >= dirs_.size()) return pathError("write", failed, err);
    Result<TempFile> next = openUnnamedTemp(std::vector<std::string>(
        dirs_.begin() + static_cast<std::ptrdiff_t>(place_) + 1, dirs_.end()));
    if (!next) return next.error();
    place_ += 1 + next->index;
    // Copy what is kept so far; the old copy stays the source until a new
    // place has taken all of it.
    int werr = 0;
    for (std::uint64_t at = 0; at < size_ && werr == 0;) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size_ - at));
      ssize_t n = ::pread(fd_, block.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Error error = pathError("read", name_, n < 0 ? errno : EIO);
        ::close(next->fd);
        return error;
      }
      werr = writeAll(next->fd, std::span(block.data(), static_cast<std::size_t>(n)));
      at += static_cast<std::uint64_t>(n);
    }
    if (werr == 0) {
      ::close(fd_);
      fd_ = next->fd;
      name_ = std::move(next->where);
      return {};
    }
    ::close(next->fd);
    if (!noRoom(werr)) return pathError("write", next->where, werr);
    err = werr;
    failed = next->where;
  }
}

Status Spool::Append(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) {
    if (memory_.size() + bytes.size() <= memoryLimit_) {
      memory_.insert(memory_.end(), bytes.begin(), bytes.end());
      return {};
    }
    Status s = spill();
    if (!s) return s;
  }
  return writeOut(bytes);
}

Status Spool::Replay(const BlockSink& sink) {
  if (fd_ < 0) return memory_.empty() ? Status{} : sink(memory_);
  if (::lseek(fd_, 0, SEEK_SET) < 0) return pathError("seek", name_, errno);
  DescriptorStream file(fd_, name_);
  return drain(file, sink);
}

std::vector<std::string> spoolDirs(const std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  return {dirName(path), tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")};
}

}  // namespace quorvane::cmd
