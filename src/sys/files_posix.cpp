/*
 * Opens, reads and closes files with the POSIX calls, and finds the last element of a path. A
 * descriptor from openRead serves readSome until closeFile gives it back.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "nothrow.hpp"
#include "sys/files.hpp"

namespace quorvane::sys {

Result<FileHandle> openRead(const std::string& path) noexcept {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return FileHandle{fd};
    // Saved at once, since building the message may change errno.
    const int err = errno;
    if (err != EINTR)
      return nothrow([&]() -> Result<FileHandle> { return pathError("open", path, err); });
  }
}

Result<std::size_t> readSome(FileHandle file, std::span<std::uint8_t> buffer,
                             std::string_view name) noexcept {
  if (buffer.empty()) return std::size_t{0};
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err != EINTR) {
      return nothrow([&]() -> Result<std::size_t> { return pathError("read", name, err); });
    }
  }
}

void closeFile(FileHandle file) noexcept {
  if (file != kNoFile) (void)::close(static_cast<int>(file));
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A path of slashes alone, such as "//", has been trimmed to "/" by now.
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  // "a/b/" was trimmed to "a/b" and gives "b"; a path without a slash is returned whole.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace quorvane::sys
