#include "spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {

namespace {

Status writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", name, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<TempFile> openUnnamedTemp(const std::vector<std::string>& dirs, bool tryUnnamed) {
  if (dirs.empty()) return Error("no directory for a temporary file");
#ifdef O_TMPFILE
  if (tryUnnamed) {
    for (const std::string& dir : dirs) {
      int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd >= 0) return TempFile{fd, dir};
    }
  }
#else
  (void)tryUnnamed;
#endif
  // The file carries a name only between mkstemp and unlink.
  const std::string pattern = joinPath(dirs.back(), "quorvane-XXXXXX");
  std::string name = pattern;  // mkstemp fills in the X's, also when it fails
  int fd = ::mkstemp(name.data());
  if (fd < 0) return pathError("open", pattern, errno);
  if (::unlink(name.c_str()) != 0) {
    Error error = pathError("remove", name, errno);
    ::close(fd);
    return error;
  }
  return TempFile{fd, name};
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
  Status s = writeAll(fd_, memory_, name_);
  std::vector<std::uint8_t>().swap(memory_);
  return s;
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
  return writeAll(fd_, bytes, name_);
}

Status Spool::Replay(const BlockSink& sink) {
  if (fd_ < 0) return memory_.empty() ? Status{} : sink(memory_);
  if (::lseek(fd_, 0, SEEK_SET) < 0) return pathError("seek", name_, errno);
  FileStream file(fd_, name_);
  return drain(file, sink);
}

std::vector<std::string> spoolDirs(const std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  return {dirName(path), tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")};
}

}  // namespace quorvane::cmd
