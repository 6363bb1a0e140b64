#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sys/path.hpp"
#include "sys/temp.hpp"

namespace quorvane::sys {
namespace {

// O_TMPFILE failures that mean the file system (or kernel) does not offer
// it, so a named file made in the same place may still do.
bool unnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

Result<File> openUnnamedIn(const std::string& dir, unsigned bits) {
#ifdef O_TMPFILE
  // Without O_EXCL, so that linkNew can name it.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(bits));
  if (fd >= 0) return File(fd);
  return pathError("open", dir, errno);
#else
  (void)bits;
  return pathError("open", dir, EOPNOTSUPP);
#endif
}

Status linkNew(File& file, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(file.native());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  int err = errno;
#ifdef AT_EMPTY_PATH
  // No /proc mounted: naming the descriptor itself, which older kernels
  // allow only with privilege.
  if (err == ENOENT) {
    if (::linkat(file.native(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
    err = errno;
  }
#endif
  return pathError("link", path, err);
}

bool isUnnamedRefused(const Error& e) {
  const int err = e.code();
  // Not offered by the file system or kernel; a file system without links
  // (EPERM); no /proc and no privilege to name the descriptor (ENOENT, EPERM).
  return unnamedUnsupported(err) || err == ENOSYS || err == EPERM || err == ENOENT ||
         err == EXDEV || err == EACCES;
}

Result<TempFile> openTempIn(const std::string& dir, bool tryUnnamed) {
  const std::string pattern = joinPath(dir, "quorvane-XXXXXX");
#ifdef O_TMPFILE
  if (tryUnnamed) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{File(fd), dir};
    const int err = errno;
    if (!unnamedUnsupported(err)) return pathError("open", pattern, err);
  }
#else
  (void)tryUnnamed;
#endif
  // The file carries a name only between mkstemp and unlink.
  std::string name = pattern;  // mkstemp fills in the X's, also when it fails
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return pathError("open", pattern, errno);
  File file(fd);
  if (::unlink(name.c_str()) != 0) return pathError("remove", name, errno);
  return TempFile{std::move(file), name};
}

Result<TempFile> openMemoryTemp() {
  const std::string where = "memfd:quorvane";
#ifdef MFD_CLOEXEC
  const int fd = ::memfd_create("quorvane", MFD_CLOEXEC);
  if (fd >= 0) return TempFile{File(fd), where};
  return pathError("open", where, errno);
#else
  return pathError("open", where, EOPNOTSUPP);
#endif
}

}  // namespace quorvane::sys
