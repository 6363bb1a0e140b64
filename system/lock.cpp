#include "sys/lock.hpp"

#include <optional>

namespace quorvane::sys {

Result<File> lockForChange(const std::string& path, const std::string& shown) {
  const Error busy(shown + " is being changed by another quorvane process");
  // A change that ends between our open and our lock has put another file
  // at path: that one is then opened and locked.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Result<File> file = openFile(path, OpenMode::ReadToLock);
    if (!file) return file.error();
    if (Status st = lockFile(*file, path); !st) return isLocked(st.error()) ? busy : st.error();
    const std::optional<FileId> locked = fileId(*file);
    if (locked && locked == pathId(path, true)) return file;
  }
  return busy;
}

}  // namespace quorvane::sys
