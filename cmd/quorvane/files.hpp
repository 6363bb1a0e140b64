// Whole-file reads and writes, renames and replacements, and output
// directories for the commands.
// The decisions live here; the system calls sit in platform/file.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "paths.hpp"
#include "platform/file.hpp"
#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {

// Whole-file read. The secret variant keeps the contents in a wiping buffer
// and stops past MaxTextSize bytes with "PATH is too large": no valid key
// comes near it, and a device or endless pipe given as a key must not take
// all memory.
Result<std::string> readFile(const std::string& path);
Result<SecretBytes> readSecretFile(const std::string& path);

// Reads an open file to its end, as readFile and readSecretFile do.
Result<std::string> readAll(File& file, const std::string& path);
Result<SecretBytes> readAllSecret(File& file, const std::string& path);

// Writes all of data; "write PATH: ..." on failure.
Status writeAll(File& file, std::string_view path, std::string_view data);

// Writes data to path whole (created, or truncated and overwritten) with the
// given permission bits for a new file; an existing file keeps its bits. For
// public outputs, which may as well be a device or a pipe; secret keys go
// through createFile or replaceFile.
Status writeFile(const std::string& path, std::string_view data, unsigned mode);

// Creates path, which must not exist (a link standing there is not
// followed), with exactly the bits of mode, writes data and flushes file and
// directory to disk. "open PATH: File exists" when anything stands there.
Status createFile(const std::string& path, std::string_view data, unsigned mode);

// Replaces path in one step: writes data to path + ".tmp", created afresh as
// createFile does, and renames it over path. Only a regular file, a link (the
// link itself is replaced) or nothing may stand at path; at the temporary
// path a regular file or link is removed first. Anything else at either path
// fails with "PATH is not a regular file" and is left untouched.
Status replaceFile(const std::string& path, std::string_view data, unsigned mode);

// Renames from onto to, replacing it, and flushes the directory so the
// rename survives a crash.
Status renameFile(const std::string& from, const std::string& to);

// "PATH is not a regular file": what stands at path is not to be replaced.
Error notRegular(const std::string& path);

// The file that replacing path replaces, kind being what entryKind tells of
// path: path itself, or the file its links lead to, so that the links stay
// and no old copy of the contents is left behind; a link that leads nowhere
// is replaced itself. Only a regular file (or nothing) may be replaced:
// anything else is "PATH is not a regular file".
Result<std::string> replaceTarget(const std::string& path, EntryKind kind);

// Where a path leads, to tell two names of one file apart: the file's
// identity when it exists (links followed), so that "./f", "d/../f", a link
// and on Windows another letter case or a short name all meet; otherwise the
// identity of the directory it would be made in and its last element, or,
// where that directory cannot be examined either, the cleaned path. Names
// are compared without ASCII case on Windows, whose file systems ignore it.
struct Place {
  std::optional<FileId> file;
  std::optional<FileId> dir;
  std::string name;
  friend bool operator==(const Place&, const Place&) = default;
  friend bool operator<(const Place& a, const Place& b);
};
Place placeOf(const std::string& path);

// Whether a and b name the same file: placeOf(a) == placeOf(b).
bool sameFile(const std::string& a, const std::string& b);

// Makes directory path (and missing parents) with bits 0755; "", ".", "/"
// and "\" are skipped, and an existing path of any kind is accepted. Ends
// the command with the error of the directory operation on failure.
void mkdirs(const std::string& path);

// A Stream over an open file that the caller keeps open. Errors read like
// "read PATH: Input/output error".
class FileReader final : public Stream {
 public:
  FileReader(File& file, std::string_view name) : file_(file), name_(name) {}
  ReadResult Read(std::span<std::uint8_t> buffer) override;

 private:
  File& file_;
  std::string name_;
};

}  // namespace quorvane::cmd
