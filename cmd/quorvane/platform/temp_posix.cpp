#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "paths.hpp"
#include "platform/temp.hpp"

namespace quorvane::cmd {
namespace {

// O_TMPFILE failures that mean the file system (or kernel) does not offer
// it, so a named file made in the same place may still do.
bool unnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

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

}  // namespace quorvane::cmd
