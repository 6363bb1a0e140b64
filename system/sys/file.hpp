// Open files and the system's calls on files, behind a portable face, for
// the library, the program and the helper. Errors name the operation and the path, like
// "open PATH: No such file or directory", and carry the system's code so
// that the callers can tell a few kinds apart (see the predicates below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/result.hpp"
#include "sys/errors.hpp"

namespace quorvane::sys {

// An open file: owning (it closes itself) unless borrowed, as the standard
// streams are. Wraps a descriptor on POSIX and a HANDLE on Windows.
class File {
 public:
#ifdef _WIN32
  using Native = void*;
#else
  using Native = int;
#endif

  File() = default;
  explicit File(Native native) : native_(native), open_(true), owned_(true) {}
  static File borrow(Native native) {
    File f(native);
    f.owned_ = false;
    return f;
  }
  ~File() { close(); }
  File(File&& other) noexcept { *this = std::move(other); }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      native_ = other.native_;
      open_ = other.open_;
      owned_ = other.owned_;
      other.open_ = false;
      other.owned_ = false;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool valid() const noexcept { return open_; }
  Native native() const noexcept { return native_; }
  // Gives the open file up to the caller, who closes it; invalid afterwards.
  Native release() noexcept {
    open_ = false;
    owned_ = false;
    return native_;
  }
  // Closes an owned file; a borrowed one is only let go. The file is invalid afterwards.
  void close() noexcept;
  // Closes and reports a failure of the close itself as "close PATH: ...".
  Status closeChecked(std::string_view path);

  // Standard input, output and error, borrowed.
  static File& standardInput();
  static File& standardOutput();
  static File& standardError();

 private:
  Native native_{};
  bool open_ = false;
  bool owned_ = false;
};

// Names of the standard streams in error texts.
extern const char* const stdinName;
extern const char* const stdoutName;
extern const char* const stderrName;

// What a failure was, for the few decisions that depend on it.
bool isNotFound(const Error& e);       // nothing stands at the path, or a parent is missing
bool isAlreadyExists(const Error& e);  // something stands at the path
// A place that cannot take a file now: full, over quota, read-only, closed
// to this user, or gone.
bool isUnusablePlace(const Error& e);
// Refused rather than failed: closed to this user, read-only, or (a mount
// point, a file another program holds) busy. Writing in place may still do.
bool isRefused(const Error& e);
// Held by another process's lock.
bool isLocked(const Error& e);

// How a file is opened. Files are opened in binary, never inherited by
// child processes, and the permission bits apply to a file that is created.
enum class OpenMode {
  Read,
  // As Read, but on Windows a directory does not open ("Access is denied"),
  // as the library's readers have always answered; the same as Read elsewhere.
  ReadNoDirectory,
  // To be read and locked with lockFile: on POSIX for writing as well where
  // allowed, since NFS takes flock as a byte-range lock, which needs a file
  // open for writing; for reading only where the file or its place refuses
  // writing.
  ReadToLock,
  // Created or truncated; a link at the path is followed.
  WriteTruncate,
  // Created afresh with exactly the given bits: fails with "open PATH: File
  // exists" when anything stands there, a link included, which is never
  // followed.
  CreateNew,
  // An existing file, for writing over it: neither created nor truncated,
  // and on POSIX a link at the path is not followed.
  Overwrite,
};
Result<File> openFile(const std::string& path, OpenMode mode, unsigned bits = 0);

// Checks that path opens for reading, failing as openFile(path,
// OpenMode::Read) would ("open PATH: ..."), and tells whether it is a
// directory, without waiting and without setting anything going: a terminal
// or device opens without waiting and without becoming the controlling
// terminal, and a named pipe is not opened at all (a writer waiting for its
// reader would go on and write into a pipe about to be closed again): its
// read permission is checked instead.
struct Readable {
  bool directory = false;
};
Result<Readable> checkReadable(const std::string& path);

// One read or write of up to the buffer's size, resumed after an
// interruption. A read of 0 bytes is the end of the file; a write of 0
// bytes took nothing without a reported error.
Result<std::size_t> readSome(File& file, std::span<std::uint8_t> buffer, std::string_view path);
Result<std::size_t> writeSome(File& file, std::span<const std::uint8_t> data,
                              std::string_view path);
// As readSome, at offset, leaving the file position alone.
Result<std::size_t> readAt(File& file, std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::string_view path);
// Back to the start: "seek PATH: ..." on failure.
Status rewind(File& file, std::string_view path);
// Where the next read of a regular file starts; nothing for anything that
// cannot be read again from an earlier place (pipes, terminals, devices) or
// when the query fails.
std::optional<std::uint64_t> seekablePosition(File& file);
// Sets where the next read starts, counted from the start: "seek PATH: ...".
Status seekTo(File& file, std::uint64_t offset, std::string_view path);

// The size of a regular file with some bytes in it; nothing for anything
// else (pipes, devices) or when the query fails.
std::optional<std::uint64_t> regularSize(File& file);
bool isDirectory(File& file);  // false when the query fails
// Cuts an open file to nothing: "truncate PATH: ...".
Status truncateFile(File& file, std::string_view path);
// Gives a file just made exactly these permission bits, whatever the umask
// took away ("chmod PATH: ..."); nothing to do where files have no such bits.
Status setBits(File& file, std::string_view path, unsigned bits);
// Flushes the file's contents to disk ("sync PATH: ...").
Status syncFile(File& file, std::string_view path);
// Flushes a directory, so entries just made or renamed in it survive a
// crash. Where the file system cannot, the entry itself still stands.
Status syncDirectory(const std::string& dir);
// Takes an exclusive lock tied to this open file, without waiting; it lasts
// until the file is closed and keeps no reader out. Another open of the same
// file, in any process, cannot take it meanwhile: that fails with an error
// for which isLocked holds ("lock PATH: ...").
Status lockFile(File& file, std::string_view path);
// Whether a file that this process holds open can be renamed over. Where
// not, a lock held on it is let go just before the rename.
extern const bool renameOverOpenFile;
// Tells the system that the file will be read once from start to end; a hint only.
void adviseSequential(File& file);

// Whose a file is: the user running the program's own (root's own when
// root runs it), root's, or another user's. On Windows every file counts as
// the user's own: links and files there are not told apart by owner.
enum class Owner { Me, Root, Other };
// Of what stands at path itself, a final link not followed; nothing when it
// cannot be examined.
std::optional<Owner> entryOwner(const std::string& path);
// Of an open file; nothing when the query fails.
std::optional<Owner> fileOwner(File& file);

// What an open file is, for a write in place that must be checked on the
// file it reached, not on the path: its kind, its owner (as fileOwner) and
// how many names it has. Nothing when the query fails. On Windows every
// open file counts as the user's own regular file.
struct OpenFacts {
  enum class Kind { Regular, Fifo, CharacterDevice, Other } kind = Kind::Other;
  Owner owner = Owner::Other;
  std::uint64_t links = 0;
};
std::optional<OpenFacts> openFacts(File& file);

// Which file an open file or a path is, to tell two names of one file apart.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
std::optional<FileId> fileId(File& file);
// The permission bits of what path leads to; nothing where files have none.
std::optional<unsigned> permissionBits(const std::string& path);
// Of what the path leads to (links followed), or of the path itself.
std::optional<FileId> pathId(const std::string& path, bool followLinks);

// What stands at path itself, a final link not followed. Errors other than
// absence read "stat PATH: ...".
enum class EntryKind { Missing, Regular, Link, Directory, Other };
Result<EntryKind> entryKind(const std::string& path);
// Whether path is one the system keeps for devices and for the process's
// own open files (/dev/stdout, /proc/self/fd/1; on Windows \\.\ paths and
// names such as NUL or CON), whatever it leads to.
bool isDevicePath(const std::string& path);
// For a device path (isDevicePath), the file to write in place there: a
// descriptor of the process's own (/dev/stdout, /dev/fd/N, /proc/self/fd/N),
// opened through its links and truncated as ever; else a character device,
// or a named pipe of the user's own, opened through the links without being
// made or truncated and checked once open. Nothing when the path leads to
// anything else there, which then follows the rules of every output.
// Windows: the device path opened as ever.
Result<std::optional<File>> openDeviceOutput(const std::string& path, unsigned mode);
// Whether path leads to a directory, links followed.
bool isDirectoryPath(const std::string& path);

// Status query, links followed: exists when something is at path; the
// query's error otherwise ("stat PATH: ..."), notFound telling plain absence apart.
struct StatResult {
  bool exists = false;
  bool notFound = false;
  std::optional<Error> error;
};
StatResult statPath(const std::string& path);

// The absolute path with every link resolved; "realpath PATH: ..." on failure.
Result<std::string> resolvePath(const std::string& path);
// A path whose directory parts were resolved once, by a walk along open
// directories: path leads through the directory held open (as
// /proc/self/fd/N/LAST), so that nothing done with it afterwards follows a
// name another user could swap meanwhile; shown is the same path spelled
// out, with its directory parts' links followed. Where no such walk is
// possible (Windows, no /proc), dir is not open and path is shown.
struct AnchoredPath {
  File dir;
  std::string path;
  std::string shown;
};
// Walks the directory parts of path (all but its last element) from the
// root, from the working directory, or (for a relative path with from) from
// the directory from holds, whose path spelled out is fromShown. Each part
// is opened without following a link; a link there is followed only when it
// is the user's own or root's, and read and resolved from the directory
// already held. Errors: "PATH is a link that belongs to another user"
// (PATH the part as spelled out), or a system error ("open PATH: ...") where
// a part cannot be opened, a loop among the links included.
Result<AnchoredPath> anchorParent(const std::string& path, const AnchoredPath* from = nullptr);
// What the link at path holds, as written in it: "readlink PATH: ...". Not
// offered on Windows, where it always fails.
Result<std::string> readLink(const std::string& path);

// Removes the entry at path (a link itself, never what it leads to): "remove PATH: ...".
Status removeEntry(const std::string& path);
// Renames from onto to, replacing it: "rename FROM TO: ...".
Status renameEntry(const std::string& from, const std::string& to);
// Renames from to to only if nothing stands at to, a link included, in one
// step: "rename FROM TO: File exists" otherwise.
Status renameNew(const std::string& from, const std::string& to);
// Makes one directory with the given bits: "mkdir PATH: ...".
Status makeDirectory(const std::string& path, unsigned bits);
// "mkdir PATH: Not a directory", for a path where a file stands in the way.
Error notADirectory(const std::string& path);

}  // namespace quorvane::sys
