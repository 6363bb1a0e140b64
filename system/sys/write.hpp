// Whole-file reads and writes, renames and replacements, and output
// directories for the commands.
// The decisions live here; the system calls sit in platform/file.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// As readAll, but stops past MaxTextSize bytes with "PATH is too large", as
// a key or signature text read by path does.
Result<std::string> readAllText(File& file, const std::string& path);
Result<SecretBytes> readAllSecret(File& file, const std::string& path);

// Writes all of data; "write PATH: ..." on failure.
Status writeAll(File& file, std::string_view path, std::string_view data);

// Directories to flush once each, later: for a command that writes many
// files into few directories, since each flush costs a commit of the file
// system's journal. Putting off a directory's flush risks no file: after a
// crash the old file or the new one stands, only maybe the old one. One
// that ends without flush() flushes, ignoring failures.
class DirectoryFlushes {
 public:
  DirectoryFlushes() = default;
  ~DirectoryFlushes();
  DirectoryFlushes(const DirectoryFlushes&) = delete;
  DirectoryFlushes& operator=(const DirectoryFlushes&) = delete;
  void add(const std::string& dir);
  Status flush();

 private:
  std::vector<std::string> dirs_;
};

// Fails with "PATH is a link that belongs to another user" when path is a
// symbolic link, or leads through one, that belongs to neither the user
// running the program nor root: followed, it could steer a write to any
// file of the user's. Links on Windows are not told apart by owner.
Status checkLinkOwners(const std::string& path);

// Writes data to path whole, so that a failure or a crash leaves either the
// old file or the new one: the new file is made under a fresh name in the
// directory of the file it replaces (path, or the file its links lead to),
// flushed to disk and renamed over it, and the directory is flushed. It has
// the bits of mode (less the umask) when new or replacing another user's
// file, the old file's when replacing one of the user's own. A link that
// leads nowhere is replaced itself; its target is never made. Where path
// leads to no regular file (a device, a pipe) the file is truncated and
// overwritten in place; so is a regular file whose directory takes no new
// file or refuses the rename, but only one of the user's own: for any other
// the write fails with "PATH belongs to another user". Links are followed
// and checked (as checkLinkOwners does) in one walk, and the write goes to
// its end without following a link again. For public outputs; secret keys go through
// createFile or replaceFile. Errors name path. With flushes, the flush of
// the directory is left to them.
Status writeFile(const std::string& path, std::string_view data, unsigned mode,
                 DirectoryFlushes* flushes = nullptr);

// Creates path, which must not exist (a link standing there is not
// followed), with exactly the bits of mode: data goes to a new file without
// a name where the system offers one (O_TMPFILE), else under a fresh name
// beside it, which is flushed to disk and then linked or renamed to path
// only if nothing stands there, and the directory is flushed. So path shows
// no file or the whole file, whenever the process ends, and no copy stays
// under another name unless SIGKILL or a crash comes while the fresh name
// stands. "open PATH: File exists" when anything stands there.
Status createFile(const std::string& path, std::string_view data, unsigned mode);

// Replaces path in one step: data goes to a file with exactly the bits of
// mode, flushed, that is named path + ".tmp" only once whole where the
// system offers unnamed files (else made under that name), and renamed over
// path. Signals that end the process wait while the temporary name stands,
// and a failure removes it: only SIGKILL or a crash in that moment can leave
// it. Only a regular file, a link (the link itself is replaced) or nothing
// may stand at path; at the temporary path a regular file or link is
// removed first, so the caller holds lockForChange's lock on path, which is
// given here as lock (let go just before the rename where an open file
// cannot be renamed over). Anything else at either path fails with "PATH is
// not a regular file" and is left untouched.
Status replaceFile(const std::string& path, std::string_view data, unsigned mode,
                   File* lock = nullptr);

// Opens the regular file at path and locks it for a change: one change of a
// secret key at a time. Fails at once with "SHOWN is being changed by another
// quorvane process" while another holds the lock, and checks that path
// still names the file it locked. The lock lasts until the file is closed.
// A file system that takes no locks fails the change ("lock PATH: ...")
// rather than let it go unguarded.
Result<File> lockForChange(const std::string& path, const std::string& shown);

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

// Makes directory path (and missing parents) with bits, less the umask:
// 0700 where a secret key goes, so that no one else sees even its names;
// "", ".", "/" and "\" are skipped, and an existing path of any kind is
// accepted. Ends the command with the error of the directory operation on
// failure.
void mkdirs(const std::string& path, unsigned bits = 0755);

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
