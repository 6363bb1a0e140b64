// Whole-file writes that leave the old file or the new one whatever
// happens, renames and replacements, and the directory flushes they need.
// The decisions live here; the system calls sit in sys/file.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/result.hpp"
#include "sys/file.hpp"

namespace quorvane::sys {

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
// a name where the system offers one (O_TMPFILE), else under path + ".tmp"
// (a regular file or link left there goes first), which is flushed to disk
// and then linked or renamed to path only if nothing stands there, and the
// directory is flushed. So path shows no file or the whole file, whenever
// the process ends, and no copy stays under another name unless SIGKILL or
// a crash comes while the temporary name stands: then it is the name that
// the next createFile or replaceFile of path removes. "open PATH: File
// exists" when anything stands there.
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

// Makes directory path (and missing parents) with bits, less the umask:
// 0700 where a secret key goes, so that no one else sees even its names;
// "", ".", "/" and "\" are skipped, and an existing path of any kind is
// accepted. Fails with the error of the directory operation.
Status makeDirectories(const std::string& path, unsigned bits);

}  // namespace quorvane::sys
