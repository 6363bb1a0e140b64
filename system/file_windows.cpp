// Files on Windows: wide-character calls on HANDLEs, GetLastError and the
// system's own texts. Names arrive in UTF-8 and are widened for each call.
#include <windows.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "sys/file.hpp"
#include "sys/errors.hpp"
#include "sys/text_windows.hpp"

#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L  // not in every SDK's winerror.h
#endif

namespace quorvane::sys {

// Windows has no path for them (CONIN$ is the console, not whatever the
// stream was redirected from), so the texts say what they are.
const char* const stdinName = "standard input";
const char* const stdoutName = "standard output";
const char* const stderrName = "standard error";

namespace {

HANDLE handleOf(File& file) { return static_cast<HANDLE>(file.native()); }

// Opens path for a query of what it is: no access to the contents asked
// for, so no sharing rule of another opener stands in the way. Directories
// open too; a final link is followed unless followLinks is false.
HANDLE openForQuery(const std::wstring& path, bool followLinks) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// A name that is not UTF-8 cannot name any file.
Error badName(std::string_view op, std::string_view path) {
  return pathError(op, path, ERROR_NO_UNICODE_TRANSLATION);
}

std::optional<FileId> idOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

constexpr DWORD kMostPerCall = 0x40000000;  // ReadFile and WriteFile take a 32-bit count

DWORD countOf(std::size_t size) {
  return size > kMostPerCall ? kMostPerCall : static_cast<DWORD>(size);
}

}  // namespace

void File::close() noexcept {
  if (open_ && owned_) ::CloseHandle(static_cast<HANDLE>(native_));
  open_ = false;
  owned_ = false;
}

Status File::closeChecked(std::string_view path) {
  const bool mine = open_ && owned_;
  open_ = false;
  owned_ = false;
  if (mine && !::CloseHandle(static_cast<HANDLE>(native_)))
    return pathError("close", path, static_cast<int>(::GetLastError()));
  return {};
}

File& File::standardInput() {
  static File f = File::borrow(::GetStdHandle(STD_INPUT_HANDLE));
  return f;
}

File& File::standardOutput() {
  static File f = File::borrow(::GetStdHandle(STD_OUTPUT_HANDLE));
  return f;
}

File& File::standardError() {
  static File f = File::borrow(::GetStdHandle(STD_ERROR_HANDLE));
  return f;
}

Error pathError(std::string_view op, std::string_view path, int err) {
  return pathError(op, path, systemMessage(static_cast<DWORD>(err)), err);
}

Error withErrno(Error e) {
  // errno values for the failures a caller may want to tell apart.
  int code = EIO;
  switch (static_cast<DWORD>(e.code())) {
    case 0:
      return e;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      code = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      code = EACCES;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      code = ENOMEM;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      code = ENAMETOOLONG;
      break;
    case ERROR_INVALID_NAME:
      code = EINVAL;
      break;
    default:
      break;
  }
  return Error(e.kind(), std::string(e.text()), code);
}

bool isNotFound(const Error& e) {
  return e.code() == ERROR_FILE_NOT_FOUND || e.code() == ERROR_PATH_NOT_FOUND;
}

bool isAlreadyExists(const Error& e) {
  return e.code() == ERROR_FILE_EXISTS || e.code() == ERROR_ALREADY_EXISTS;
}

bool isUnusablePlace(const Error& e) {
  switch (e.code()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
    case ERROR_WRITE_PROTECT:
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

bool isRefused(const Error& e) {
  return e.code() == ERROR_ACCESS_DENIED || e.code() == ERROR_WRITE_PROTECT ||
         e.code() == ERROR_SHARING_VIOLATION;
}

bool isLocked(const Error& e) { return e.code() == ERROR_LOCK_VIOLATION; }

// Handles are not inherited (no security attributes ask for it). Others may
// read, write and delete a file opened for reading, as on POSIX systems; a
// file being written shares nothing but deletion, which lets its maker
// remove it again while the handle is open.
Result<File> openFile(const std::string& path, OpenMode mode, unsigned /*bits*/) {
  std::wstring wide;
  if (!widen(path, wide)) return badName("open", path);
  DWORD access = GENERIC_WRITE;
  DWORD share = FILE_SHARE_DELETE;
  DWORD disposition = CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  switch (mode) {
    case OpenMode::Read:
    case OpenMode::ReadToLock:  // LockFileEx needs no write access
      access = GENERIC_READ;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      disposition = OPEN_EXISTING;
      // A directory opens as well, so that the caller can say what it is.
      // Files are read once from start to end.
      flags |= FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
      break;
    case OpenMode::ReadNoDirectory:
      access = GENERIC_READ;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      disposition = OPEN_EXISTING;
      flags |= FILE_FLAG_SEQUENTIAL_SCAN;
      break;
    case OpenMode::WriteTruncate:
      break;
    case OpenMode::CreateNew:
      disposition = CREATE_NEW;
      // A link at the path counts as something standing there.
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      break;
    case OpenMode::Overwrite:
      disposition = OPEN_EXISTING;
      break;
  }
  HANDLE h = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError("open", path, static_cast<int>(::GetLastError()));
  return File(h);
}

// Opening waits for nothing here: a pipe's server answers at once or not at all.
Result<Readable> checkReadable(const std::string& path) {
  Result<File> file = openFile(path, OpenMode::Read);
  if (!file) return file.error();
  return Readable{isDirectory(*file)};
}

Result<std::size_t> readSome(File& file, std::span<std::uint8_t> buffer, std::string_view path) {
  if (buffer.empty()) return std::size_t{0};
  DWORD got = 0;
  if (::ReadFile(handleOf(file), buffer.data(), countOf(buffer.size()), &got, nullptr))
    return std::size_t{got};
  const DWORD err = ::GetLastError();
  // The writer of a pipe closed its end: the end of the input.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return std::size_t{0};
  return pathError("read", path, static_cast<int>(err));
}

Result<std::size_t> writeSome(File& file, std::span<const std::uint8_t> data,
                              std::string_view path) {
  if (data.empty()) return std::size_t{0};
  DWORD put = 0;
  if (::WriteFile(handleOf(file), data.data(), countOf(data.size()), &put, nullptr))
    return std::size_t{put};
  return pathError("write", path, static_cast<int>(::GetLastError()));
}

Result<std::size_t> readAt(File& file, std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::string_view path) {
  if (buffer.empty()) return std::size_t{0};
  HANDLE h = handleOf(file);
  // A read at an offset moves the position of a synchronous handle: it is put back.
  LARGE_INTEGER here{};
  if (!::SetFilePointerEx(h, LARGE_INTEGER{}, &here, FILE_CURRENT))
    return pathError("seek", path, static_cast<int>(::GetLastError()));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const bool ok = ::ReadFile(h, buffer.data(), countOf(buffer.size()), &got, &at) != 0;
  const DWORD err = ::GetLastError();
  ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (ok) return std::size_t{got};
  if (err == ERROR_HANDLE_EOF) return std::size_t{0};
  return pathError("read", path, static_cast<int>(err));
}

Status rewind(File& file, std::string_view path) {
  if (!::SetFilePointerEx(handleOf(file), LARGE_INTEGER{}, nullptr, FILE_BEGIN))
    return pathError("seek", path, static_cast<int>(::GetLastError()));
  return {};
}

namespace {

// What the system knows of a file on a disk that is no directory; nothing for anything else.
std::optional<BY_HANDLE_FILE_INFORMATION> regularFileInfo(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return info;
}

}  // namespace

std::optional<std::uint64_t> seekablePosition(File& file) {
  HANDLE h = handleOf(file);
  if (!regularFileInfo(h)) return std::nullopt;
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(h, LARGE_INTEGER{}, &at, FILE_CURRENT)) return std::nullopt;
  return static_cast<std::uint64_t>(at.QuadPart);
}

Status seekTo(File& file, std::uint64_t offset, std::string_view path) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()))
    return pathError("seek", path, ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handleOf(file), to, nullptr, FILE_BEGIN))
    return pathError("seek", path, static_cast<int>(::GetLastError()));
  return {};
}

std::optional<std::uint64_t> regularSize(File& file) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = regularFileInfo(handleOf(file));
  if (!info) return std::nullopt;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
  if (size == 0) return std::nullopt;
  return size;
}

bool isDirectory(File& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return file.valid() && ::GetFileInformationByHandle(handleOf(file), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Status truncateFile(File& file, std::string_view path) {
  if (!::SetFilePointerEx(handleOf(file), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(handleOf(file)))
    return pathError("truncate", path, static_cast<int>(::GetLastError()));
  return {};
}

// Windows files have no permission bits: a new file takes the access rules
// its directory passes on (under the profile, the user's own).
Status setBits(File& /*file*/, std::string_view /*path*/, unsigned /*bits*/) { return {}; }

Status syncFile(File& file, std::string_view path) {
  if (!::FlushFileBuffers(handleOf(file)))
    return pathError("sync", path, static_cast<int>(::GetLastError()));
  return {};
}

// A directory cannot be flushed on Windows; renames are made durable by
// renameEntry itself (MOVEFILE_WRITE_THROUGH).
Status syncDirectory(const std::string& /*dir*/) { return {}; }

// Windows locks bar others from reading the bytes they cover, so the lock
// covers one byte far past the end of any key file; LockFileEx locks of
// different handles exclude each other whatever their process.
Status lockFile(File& file, std::string_view path) {
  OVERLAPPED past{};
  past.Offset = 0xFFFFFFFF;
  past.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &past))
    return pathError("lock", path, static_cast<int>(::GetLastError()));
  return {};
}

// A file held open, even with FILE_SHARE_DELETE, cannot be renamed over.
const bool renameOverOpenFile = false;

// Files are opened for reading with FILE_FLAG_SEQUENTIAL_SCAN already.
void adviseSequential(File& /*file*/) {}

std::optional<FileId> fileId(File& file) { return idOfHandle(handleOf(file)); }

std::optional<FileId> pathId(const std::string& path, bool followLinks) {
  std::wstring wide;
  if (!widen(path, wide)) return std::nullopt;
  HANDLE h = openForQuery(wide, followLinks);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileId> id = idOfHandle(h);
  ::CloseHandle(h);
  return id;
}

// Files are not told apart by owner here: whatever can be examined is the user's own.
std::optional<Owner> entryOwner(const std::string& path) {
  std::wstring wide;
  if (!widen(path, wide) || ::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
    return std::nullopt;
  return Owner::Me;
}

std::optional<Owner> fileOwner(File& file) {
  if (!file.valid()) return std::nullopt;
  return Owner::Me;
}

std::optional<OpenFacts> openFacts(File& file) {
  if (!file.valid()) return std::nullopt;
  OpenFacts facts;
  facts.kind = OpenFacts::Kind::Regular;
  facts.owner = Owner::Me;
  BY_HANDLE_FILE_INFORMATION info{};
  facts.links = ::GetFileInformationByHandle(handleOf(file), &info) ? info.nNumberOfLinks : 1;
  if (::GetFileType(handleOf(file)) != FILE_TYPE_DISK) facts.kind = OpenFacts::Kind::Other;
  return facts;
}

Result<std::optional<File>> openDeviceOutput(const std::string& path, unsigned mode) {
  Result<File> file = openFile(path, OpenMode::WriteTruncate, mode);
  if (!file) return file.error();
  return std::optional<File>(std::move(file).value());
}

// Windows files have no permission bits.
std::optional<unsigned> permissionBits(const std::string& /*path*/) { return std::nullopt; }

Result<EntryKind> entryKind(const std::string& path) {
  std::wstring wide;
  if (!widen(path, wide)) return badName("stat", path);
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
    return pathError("stat", path, static_cast<int>(err));
  }
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The kind of reparse point: a symbolic link is a link; a junction or
    // anything else that redirects is not a file of ours.
    WIN32_FIND_DATAW found{};
    HANDLE f = ::FindFirstFileW(wide.c_str(), &found);
    if (f != INVALID_HANDLE_VALUE) {
      ::FindClose(f);
      if (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK) return EntryKind::Link;
    }
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory : EntryKind::Other;
  }
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  if ((attrs & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::Regular;
}

bool isDevicePath(const std::string& path) {
  if (path.starts_with("\\\\.\\") || path.starts_with("//./")) return true;
  // The reserved names stand for devices in any directory and with any extension.
  std::string base = path.substr(path.find_last_of("\\/:") + 1);
  if (const std::size_t dot = base.find('.'); dot != std::string::npos) base.resize(dot);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& ch : base) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

bool isDirectoryPath(const std::string& path) {
  std::wstring wide;
  if (!widen(path, wide)) return false;
  HANDLE h = openForQuery(wide, true);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool dir = ::GetFileInformationByHandle(h, &info) &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ::CloseHandle(h);
  return dir;
}

StatResult statPath(const std::string& path) {
  std::wstring wide;
  if (!widen(path, wide)) return {false, false, badName("stat", path)};
  HANDLE h = openForQuery(wide, true);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return {true, false, std::nullopt};
  }
  const DWORD err = ::GetLastError();
  // Held open by someone who shares nothing: it is there all the same.
  if (err == ERROR_SHARING_VIOLATION) return {true, false, std::nullopt};
  Error e = pathError("stat", path, static_cast<int>(err));
  const bool missing = isNotFound(e);
  return {false, missing, std::move(e)};
}

Result<std::string> resolvePath(const std::string& path) {
  std::wstring wide;
  if (!widen(path, wide)) return badName("realpath", path);
  HANDLE h = openForQuery(wide, true);
  if (h == INVALID_HANDLE_VALUE)
    return pathError("realpath", path, static_cast<int>(::GetLastError()));
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, full.data(), static_cast<DWORD>(full.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= full.size()) {
    full.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, full.data(), static_cast<DWORD>(full.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (n == 0 || n >= full.size()) return pathError("realpath", path, static_cast<int>(err));
  full.resize(n);
  // The answer comes in the long-path form: \\?\C:\dir or \\?\UNC\host\share.
  const std::wstring_view unc = L"\\\\?\\UNC\\";
  const std::wstring_view local = L"\\\\?\\";
  if (full.starts_with(unc)) {
    full.replace(0, unc.size(), L"\\\\");
  } else if (full.starts_with(local)) {
    full.erase(0, local.size());
  }
  return narrow(full);
}

// Links are not told apart by owner here: the system resolves the path.
Result<AnchoredPath> anchorParent(const std::string& path, const AnchoredPath* /*from*/) {
  AnchoredPath out;
  out.path = path;
  out.shown = path;
  return out;
}

// Not needed where links are not told apart by owner.
Result<std::string> readLink(const std::string& path) {
  return pathError("readlink", path, ERROR_NOT_SUPPORTED);
}

Status removeEntry(const std::string& path) {
  std::wstring wide;
  if (!widen(path, wide)) return badName("remove", path);
  if (::DeleteFileW(wide.c_str())) return {};
  const DWORD err = ::GetLastError();
  // A link to a directory is removed as a directory; the directory it leads to stays.
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  const DWORD dirLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & dirLink) == dirLink &&
      ::RemoveDirectoryW(wide.c_str()))
    return {};
  return pathError("remove", path, static_cast<int>(err));
}

// Replaces the target in one step; the write-through flag returns only once
// the new entry is on disk, which a directory sync does on POSIX.
Status renameEntry(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (!widen(from, wideFrom) || !widen(to, wideTo)) return badName("rename", from + " " + to);
  if (!::MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return pathError("rename", from + " " + to, static_cast<int>(::GetLastError()));
  return {};
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when anything stands at to.
Status renameNew(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (!widen(from, wideFrom) || !widen(to, wideTo)) return badName("rename", from + " " + to);
  if (!::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH)) {
    DWORD err = ::GetLastError();
    // The code that a create of a new file gives for the same thing.
    if (err == ERROR_ALREADY_EXISTS) err = ERROR_FILE_EXISTS;
    return pathError("rename", from + " " + to, static_cast<int>(err));
  }
  return {};
}

Status makeDirectory(const std::string& path, unsigned /*bits*/) {
  std::wstring wide;
  if (!widen(path, wide)) return badName("mkdir", path);
  if (!::CreateDirectoryW(wide.c_str(), nullptr))
    return pathError("mkdir", path, static_cast<int>(::GetLastError()));
  return {};
}

Error notADirectory(const std::string& path) { return pathError("mkdir", path, ERROR_DIRECTORY); }

}  // namespace quorvane::sys
