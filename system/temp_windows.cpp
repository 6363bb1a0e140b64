// Temporary files on Windows. An open file cannot be unlinked there, so the
// file keeps its name while open and the system deletes it when the last
// handle closes, also when the process is killed.
#include <windows.h>

#include "sys/path.hpp"
#include "sys/temp.hpp"
#include "sys/text_windows.hpp"

namespace quorvane::sys {

// Windows makes no file without a name.
Result<File> openUnnamedIn(const std::string& dir, unsigned /*bits*/) {
  return pathError("open", dir, ERROR_NOT_SUPPORTED);
}

Status linkNew(File& /*file*/, const std::string& path) {
  return pathError("link", path, ERROR_NOT_SUPPORTED);
}

bool isUnnamedRefused(const Error& e) { return e.code() == ERROR_NOT_SUPPORTED; }

Result<TempFile> openTempIn(const std::string& dir, bool /*tryUnnamed*/) {
  const std::string pattern = joinPath(dir, "quorvane-XXXXXX");
  // A fresh name each try; CREATE_NEW never opens what someone else put
  // there, and no one else may open the file while it is ours.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Result<std::string> fresh = tempName(dir);
    if (!fresh) return fresh.error();
    const std::string& name = *fresh;
    std::wstring wide;
    if (!sys::widen(name, wide)) return pathError("open", pattern, ERROR_NO_UNICODE_TRANSLATION);
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                             CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile{File(h), name};
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
      return pathError("open", pattern, static_cast<int>(err));
  }
  return pathError("open", pattern, ERROR_FILE_EXISTS);
}

Result<TempFile> openMemoryTemp() { return pathError("open", "memory", ERROR_NOT_SUPPORTED); }

}  // namespace quorvane::sys
