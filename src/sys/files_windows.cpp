#include <windows.h>

#include <cerrno>

#include "nothrow.hpp"
#include "sys/files.hpp"
#include "sys/text_windows.hpp"

namespace quorvane::sys {
namespace {

// errno values for the failures a caller may want to tell apart; the text
// stays the system's own.
int errnoOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
      return EINVAL;
    default:
      return EIO;
  }
}

// "OP PATH: <the system's text>", with the errno value of the failure.
Error systemPathError(std::string_view op, std::string_view path, DWORD err) {
  return pathError(op, path, systemMessage(err), errnoOf(err));
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

Result<FileHandle> openRead(const std::string& path) noexcept {
  return nothrow([&]() -> Result<FileHandle> {
    std::wstring wide;
    if (!widen(path, wide)) return systemPathError("open", path, ERROR_NO_UNICODE_TRANSLATION);
    // Others may read, write and delete the file meanwhile, as on POSIX
    // systems; Windows reads bytes as they are, there is no text mode here.
    HANDLE h = ::CreateFileW(
        wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return systemPathError("open", path, ::GetLastError());
    return reinterpret_cast<FileHandle>(h);
  });
}

Result<std::size_t> readSome(FileHandle file, std::span<std::uint8_t> buffer,
                             std::string_view name) noexcept {
  if (buffer.empty()) return std::size_t{0};
  // ReadFile takes a 32-bit count; a shorter read is no fault.
  const DWORD want = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
  DWORD got = 0;
  if (::ReadFile(reinterpret_cast<HANDLE>(file), buffer.data(), want, &got, nullptr)) {
    return std::size_t{got};
  }
  const DWORD err = ::GetLastError();
  // The writer of a pipe has gone: the end of the stream, not a failure.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return std::size_t{0};
  return nothrow([&]() -> Result<std::size_t> { return systemPathError("read", name, err); });
}

void closeFile(FileHandle file) noexcept {
  if (file != kNoFile) (void)::CloseHandle(reinterpret_cast<HANDLE>(file));
}

std::string baseName(std::string_view path) {
  // A drive prefix ("C:") is no part of the name.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return "\\";  // the root
  std::size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  return std::string(path.substr(i));
}

}  // namespace quorvane::sys
