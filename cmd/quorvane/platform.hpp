// The small layer that keeps the operating system out of the commands:
// files and their paths. Errors
// read like "open PATH: No such file or directory".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "paths.hpp"
#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"

namespace quorvane::cmd {

// Whole-file read. The secret variant keeps the contents in a wiping buffer
// and stops past MaxTextSize bytes with "PATH is too large": no valid key
// comes near it, and a device or endless pipe given as a key must not take
// all memory.
Result<std::string> readFile(const std::string& path);
Result<SecretBytes> readSecretFile(const std::string& path);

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

// What stands at path itself, a final link not followed. Errors other than
// absence read "stat PATH: ...".
enum class EntryKind { Missing, Regular, Link, Directory, Other };
Result<EntryKind> entryKind(const std::string& path);

// "PATH is not a regular file": what stands at path is not to be replaced.
Error notRegular(const std::string& path);

// The file that replacing path replaces, kind being what entryKind tells of
// path: path itself, or the file its links lead to, so that the links stay
// and no old copy of the contents is left behind; a link that leads nowhere
// is replaced itself. Only a regular file (or nothing) may be replaced:
// anything else is "PATH is not a regular file".
Result<std::string> replaceTarget(const std::string& path, EntryKind kind);

// The absolute path with every link resolved; "realpath PATH: ..." on failure.
Result<std::string> resolvePath(const std::string& path);

// Whether a and b name the same file: by device and inode when both exist;
// when neither does, by the directory each would be made in (or, where that
// cannot be examined, the cleaned path) and the last element.
bool sameFile(const std::string& a, const std::string& b);

// Opens path for reading; the caller closes the descriptor with closeFile.
Result<int> openRead(const std::string& path);
bool isDirectory(int fd);  // false when the query fails
void closeFile(int fd);

// Status query: Ok when something exists at path; the error of the query
// otherwise, with notFound telling plain absence apart.
struct StatResult {
  bool exists = false;
  bool notFound = false;
  std::optional<Error> error;
};
StatResult statPath(const std::string& path);

// Turns an errno value into "OP PATH: strerror".
Error pathError(std::string_view op, std::string_view path, int err);

}  // namespace quorvane::cmd
