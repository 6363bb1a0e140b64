// Files on POSIX systems: descriptors and errno.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "sys/file.hpp"
#include "sys/errors.hpp"

namespace quorvane::sys {

const char* const stdinName = "/dev/stdin";
const char* const stdoutName = "/dev/stdout";
const char* const stderrName = "/dev/stderr";

// A borrowed descriptor is only let go of, not closed. A second call finds open_ false and does
// nothing.
void File::close() noexcept {
  if (open_ && owned_) ::close(native_);
  open_ = false;
  owned_ = false;
}

Status File::closeChecked(std::string_view path) {
  const bool mine = open_ && owned_;
  const auto fd = native_;
  // Cleared before the system call, so that even a failed close is not tried again: the number
  // might by then belong to another open file.
  open_ = false;
  owned_ = false;
  // After EINTR the descriptor is gone all the same on Linux.
  if (mine && ::close(fd) != 0 && errno != EINTR) return pathError("close", path, errno);
  return {};
}

// Borrowed, so that closing this File leaves the process's descriptor open. The object is made on
// first use and shared by all callers.
File& File::standardInput() {
  static File f = File::borrow(STDIN_FILENO);
  return f;
}

File& File::standardOutput() {
  static File f = File::borrow(STDOUT_FILENO);
  return f;
}

File& File::standardError() {
  static File f = File::borrow(STDERR_FILENO);
  return f;
}

Error pathError(std::string_view op, std::string_view path, int err) {
  return pathError(op, path, std::strerror(err), err);
}

// The errors built from errno here already carry it as their code, so nothing needs adding.
Error withErrno(Error e) { return e; }

bool isNotFound(const Error& e) { return e.code() == ENOENT; }

bool isAlreadyExists(const Error& e) { return e.code() == EEXIST; }

// Full disk, spent quota, read-only file system, no permission or no such directory: failures that
// lie with the place rather than with the data.
bool isUnusablePlace(const Error& e) {
  const int err = e.code();
  return err == ENOSPC || err == EDQUOT || err == EROFS || err == EACCES || err == ENOENT;
}

bool isRefused(const Error& e) {
  const int err = e.code();
  return err == EACCES || err == EPERM || err == EROFS || err == EBUSY;
}

// POSIX lets the two values differ, though on Linux they are the same.
bool isLocked(const Error& e) { return e.code() == EWOULDBLOCK || e.code() == EAGAIN; }

Result<File> openFile(const std::string& path, OpenMode mode, unsigned bits) {
  // Keeps the descriptor from passing to programs that this process starts.
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
    case OpenMode::ReadNoDirectory:
      flags |= O_RDONLY;
      break;
    case OpenMode::ReadToLock: {
      // Writing is asked for only so that NFS can lock it; nothing is written.
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) return File(fd);
      // Only these refusals of write access lead on to the read-only open below. Any other
      // failure, such as a path that does not exist, is reported at once.
      if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY)
        return pathError("open", path, errno);
      flags |= O_RDONLY;
      break;
    }
    case OpenMode::WriteTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::CreateNew:
      // O_EXCL fails with EEXIST if anything at all has the name, even a dangling link, so an
      // existing file is not touched.
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case OpenMode::Overwrite:
      // Neither creates nor empties the file: the old contents stay until written over or cut by
      // truncateFile. A link as the last element makes the open fail.
      flags |= O_WRONLY | O_NOFOLLOW | O_NOCTTY;
      break;
  }
  // Opening a FIFO waits for its writer, and a signal may end the wait.
  for (;;) {
    // The bits count only when the file is created, and the umask is taken off them.
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(bits));
    if (fd >= 0) return File(fd);
    if (errno != EINTR) return pathError("open", path, errno);
  }
}

Result<Readable> checkReadable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    // A FIFO is not opened just to test it, as that could release a waiting writer and then leave
    // it without a reader. AT_EACCESS asks with the effective IDs, the ones that open uses.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
      return pathError("open", path, errno);
    }
    return Readable{};
  }
  // O_NONBLOCK keeps the open from waiting should the path have become a FIFO since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  File file(fd);
  // A directory opens for reading without an error, so it has to be reported separately.
  return Readable{isDirectory(file)};
}

Result<std::size_t> readSome(File& file, std::span<std::uint8_t> buffer, std::string_view path) {
  for (;;) {
    const ssize_t n = ::read(file.native(), buffer.data(), buffer.size());
    // The count may be short of the buffer before the end of the file; for a buffer that is not
    // empty, only 0 means the end.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return pathError("read", path, errno);
  }
}

Result<std::size_t> writeSome(File& file, std::span<const std::uint8_t> data,
                              std::string_view path) {
  for (;;) {
    const ssize_t n = ::write(file.native(), data.data(), data.size());
    // May be less than was asked for; the caller has to go on with the rest.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return pathError("write", path, errno);
  }
}

// pread takes its own offset and leaves the file's position where it was. Pipes and the like have
// no offsets, and it fails on them.
Result<std::size_t> readAt(File& file, std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::string_view path) {
  for (;;) {
    const ssize_t n =
        ::pread(file.native(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return pathError("read", path, errno);
  }
}

Status rewind(File& file, std::string_view path) {
  if (::lseek(file.native(), 0, SEEK_SET) < 0) return pathError("seek", path, errno);
  return {};
}

std::optional<std::uint64_t> seekablePosition(File& file) {
  struct stat st {};
  // Only regular files are trusted with a position, since lseek can report success on devices
  // where it means nothing.
  if (::fstat(file.native(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(file.native(), 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<std::uint64_t>(at);
}

Status seekTo(File& file, std::uint64_t offset, std::string_view path) {
  // A larger offset would not survive the cast to off_t: with 64 bits, 2^63 would turn negative.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return pathError("seek", path, EINVAL);
  if (::lseek(file.native(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return pathError("seek", path, errno);
  return {};
}

// A size of 0 counts as unknown, because files such as those in /proc report 0 and still have
// contents.
std::optional<std::uint64_t> regularSize(File& file) {
  struct stat st {};
  if (::fstat(file.native(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    return static_cast<std::uint64_t>(st.st_size);
  }
  return std::nullopt;
}

bool isDirectory(File& file) {
  struct stat st {};
  return file.valid() && ::fstat(file.native(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The position does not move; writing on from beyond the new end would leave a gap of zeros, so a
// writer starting over needs rewind as well.
Status truncateFile(File& file, std::string_view path) {
  for (;;) {
    if (::ftruncate(file.native(), 0) == 0) return {};
    if (errno != EINTR) return pathError("truncate", path, errno);
  }
}

// Unlike the bits given to openFile, these are set exactly, with no umask applied.
Status setBits(File& file, std::string_view path, unsigned bits) {
  if (::fchmod(file.native(), static_cast<mode_t>(bits)) != 0)
    return pathError("chmod", path, errno);
  return {};
}

Status syncFile(File& file, std::string_view path) {
  if (::fsync(file.native()) != 0) return pathError("sync", path, errno);
  return {};
}

// Syncing a file does not secure its name; after a create or a rename the directory that holds the
// entry needs a sync of its own.
Status syncDirectory(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return pathError("open", dir, errno);
  const int rc = ::fsync(dfd);
  // Saved at once, as the close below may change errno.
  const int err = errno;
  ::close(dfd);
  // Some file systems cannot sync a directory; the entry itself stands.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return pathError("sync", dir, err);
  return {};
}

// flock: tied to the open file, not to the process, so a second open of the
// same file in this process is refused as well, and a rename over the file
// does not release it.
Status lockFile(File& file, std::string_view path) {
  for (;;) {
    // LOCK_NB returns at once when another holds the lock, with the error that isLocked
    // recognises.
    if (::flock(file.native(), LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EINTR) return pathError("lock", path, errno);
  }
}

// On POSIX systems a rename may replace a file that is open; those who have it open keep the old
// contents.
const bool renameOverOpenFile = true;

void adviseSequential(File& file) {
#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(file.native(), 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)file;
#endif
}

namespace {

// Inode numbers are unique only within one file system, so the device belongs to the identity.
FileId idOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Owner ownerOf(const struct stat& st) {
  // Tested before root, so a process running as root sees its own files as Me, not Root.
  if (st.st_uid == ::geteuid()) return Owner::Me;
  return st.st_uid == 0 ? Owner::Root : Owner::Other;
}

}  // namespace

std::optional<FileId> fileId(File& file) {
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return std::nullopt;
  return idOf(st);
}

std::optional<Owner> entryOwner(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself: for a link this is the owner of the link, not of its target.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return ownerOf(st);
}

std::optional<Owner> fileOwner(File& file) {
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return std::nullopt;
  return ownerOf(st);
}

std::optional<OpenFacts> openFacts(File& file) {
  struct stat st {};
  // Asks the open descriptor, so the facts are about what was opened even if the path now leads
  // elsewhere.
  if (::fstat(file.native(), &st) != 0) return std::nullopt;
  OpenFacts facts;
  if (S_ISREG(st.st_mode)) {
    facts.kind = OpenFacts::Kind::Regular;
  } else if (S_ISFIFO(st.st_mode)) {
    facts.kind = OpenFacts::Kind::Fifo;
  } else if (S_ISCHR(st.st_mode)) {
    facts.kind = OpenFacts::Kind::CharacterDevice;
  }
  facts.owner = ownerOf(st);
  facts.links = static_cast<std::uint64_t>(st.st_nlink);
  return facts;
}

std::optional<FileId> pathId(const std::string& path, bool followLinks) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return idOf(st);
}

std::optional<unsigned> permissionBits(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Drops the file type and keeps the permissions with the set-ID and sticky bits: 0100644 gives
  // 0644.
  return static_cast<unsigned>(st.st_mode & 07777);
}

Result<EntryKind> entryKind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only ENOENT means Missing; a path through something that is no directory is an error. A
    // dangling link is still a Link, as lstat does not follow it.
    if (errno == ENOENT) return EntryKind::Missing;
    return pathError("stat", path, errno);
  }
  if (S_ISREG(st.st_mode)) return EntryKind::Regular;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

bool isDevicePath(const std::string& path) {
  return path.starts_with("/dev/") || path.starts_with("/proc/");
}

namespace {

// One of the process's own descriptors by a name the system keeps for it.
bool isDescriptorPath(const std::string& path) {
  if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr") return true;
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string& dir : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                 std::string("/proc/thread-self/fd/"), self}) {
    // At least one digit must follow, and nothing else: "/dev/fd/3" matches, "/dev/fd/" and
    // "/dev/fd/3/x" do not.
    if (path.size() > dir.size() && path.starts_with(dir) &&
        path.find_first_not_of("0123456789", dir.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Three outcomes: an open file; an empty optional, which leaves the path to the rules for ordinary
// outputs; or an error.
Result<std::optional<File>> openDeviceOutput(const std::string& path, unsigned mode) {
  if (isDescriptorPath(path)) {
    // Redirection may have put a regular file behind such a name, so it is opened and emptied like
    // any other output.
    Result<File> file = openFile(path, OpenMode::WriteTruncate, mode);
    if (!file) return file.error();
    return std::optional<File>(std::move(file).value());
  }
  // A named pipe is waited on only when it is the user's own; anything else
  // is opened without waiting, and never made or truncated, so a link swapped
  // in after this look at it cannot cost a file anything.
  struct stat st {};
  const bool ownFifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
                       ownerOf(st) == Owner::Me;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (ownFifo ? 0 : O_NONBLOCK));
  if (fd < 0) {
    // Nothing there to write through (missing, a directory, a pipe nobody reads): the
    // rules of every output say what to do.
    return std::optional<File>();
  }
  File file(fd);
  // Judged again on the descriptor, since the path may have changed between the stat and the open.
  const std::optional<OpenFacts> facts = openFacts(file);
  const bool device = facts && facts->kind == OpenFacts::Kind::CharacterDevice;
  const bool fifo = facts && facts->kind == OpenFacts::Kind::Fifo && facts->owner == Owner::Me;
  if (!device && !fifo) return std::optional<File>();
  // The open no longer needs to avoid waiting, but the writes do need to wait: with O_NONBLOCK
  // left on, a full pipe would fail them with EAGAIN.
  if (!ownFifo) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return pathError("open", path, errno);
  }
  return std::optional<File>(std::move(file));
}

bool isDirectoryPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

StatResult statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {true, false, std::nullopt};
  const int err = errno;
  // The second field sets a path that is not there apart from other failures. Links are followed,
  // so a dangling one counts as not there.
  return {false, err == ENOENT, pathError("stat", path, err)};
}

Result<std::string> resolvePath(const std::string& path) {
  // With a null buffer realpath allocates the result itself. Each element of the path has to
  // exist.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return pathError("realpath", path, errno);
  std::string out(real);
  std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
  return out;
}

Result<std::string> readLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return pathError("readlink", path, errno);
    // readlink cuts a long target without saying so and adds no closing zero. A full buffer may
    // thus be a cut one: a target of exactly 256 bytes is read again with 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

namespace {

std::deque<std::string> pathParts(const std::string& path) {
  std::deque<std::string> parts;
  // Empty parts are kept: "/a//b" gives "", "a", "", "b", and "a/" ends in "". Even an empty path
  // gives one part, so callers may use back() without a check.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The directory part of a path as written, with its separator.
std::string directoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Errors name the path the user gave, not the link met on the way.
Result<std::string> readLinkAt(int dir, const std::string& name, const std::string& shown) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return pathError("open", shown, errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Result<File> openDirectoryAt(int at, const char* name, const std::string& shown) {
  // O_PATH gives a handle for lookups only and needs no read permission on the directory.
  // O_NOFOLLOW makes a link fail here instead of leading elsewhere.
  const int fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return pathError("open", shown, errno);
  return File(fd);
}

}  // namespace

// Walks to the parent directory one part at a time, each opened relative to the one before, and
// ties the result to the last directory opened. Later changes to the path above it then cannot
// redirect the caller. The last element is not examined; it may be absent or a link.
Result<AnchoredPath> anchorParent(const std::string& path, const AnchoredPath* from) {
  // As the kernel has it, at most 40 links on the way.
  constexpr int kMaxLinks = 40;
  std::deque<std::string> rest = pathParts(path);
  const std::string last = rest.back();
  rest.pop_back();
  std::string done;
  // A placeholder, replaced in each branch below.
  Result<File> dir = Error("");
  if (path.starts_with('/')) {
    dir = openDirectoryAt(AT_FDCWD, "/", path);
    done = "/";
  } else if (from != nullptr && from->dir.valid()) {
    // A duplicate, so that the walk has a descriptor of its own and the caller's anchor stays
    // open.
    const int fd = ::fcntl(from->dir.native(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return pathError("open", path, errno);
    dir = File(fd);
    done = directoryPart(from->shown);
  } else {
    dir = openDirectoryAt(AT_FDCWD, ".", path);
  }
  if (!dir) return dir.error();
  int hops = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    std::string at = done;
    if (!at.empty() && !at.ends_with('/')) at += '/';
    at += part;
    struct stat st {};
    // ".." cannot be a link, so it goes straight to the open below and leads to the real parent of
    // the directory reached so far.
    if (part != ".." && ::fstatat(dir->native(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      // Links of this user and of root are followed; anyone else's could be pointed somewhere new
      // at will.
      if (ownerOf(st) == Owner::Other) return Error(at + " is a link that belongs to another user");
      if (++hops > kMaxLinks) return pathError("open", path, ELOOP);
      Result<std::string> target = readLinkAt(dir->native(), part, path);
      if (!target) return target.error();
      std::deque<std::string> parts = pathParts(*target);
      // The target's parts go in front of what is left: with "x/y" as target and "c" to come, rest
      // becomes x, y, c. A relative target continues from dir, which still is the directory
      // holding the link.
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (target->starts_with('/')) {
        dir = openDirectoryAt(AT_FDCWD, "/", path);
        if (!dir) return dir.error();
        done.assign(1, '/');  // not = "/", where g++ 12 at -O3 warns of an overlap that cannot be
      }
      continue;
    }
    // A link swapped in since the look above is not followed: the open fails.
    Result<File> next = openDirectoryAt(dir->native(), part.c_str(), path);
    if (!next) return next.error();
    // dir and done move on together, and only after the open has succeeded, so the text keeps
    // describing the open directory.
    dir = std::move(next);
    done = std::move(at);
  }
  // An empty done stays empty, so that a plain "f" is shown as "f" and not as "/f".
  if (!done.empty() && !done.ends_with('/')) done += '/';
  AnchoredPath out;
  out.shown = done + last;
  // Only through /proc does a path lead through an open directory.
  static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
  if (procFds) {
    // With descriptor 5 and "out.txt" this is "/proc/self/fd/5/out.txt". The number means this
    // directory only while it is open, so out.dir must live as long as out.path is used.
    out.path = "/proc/self/fd/" + std::to_string(dir->native()) + "/" + last;
    out.dir = std::move(dir).value();
  } else {
    out.path = out.shown;
  }
  return out;
}

// Removes the name only: a link goes and its target stays, and those who have the file open keep
// it.
Status removeEntry(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return pathError("remove", path, errno);
  return {};
}

Status renameEntry(const std::string& from, const std::string& to) {
  // An existing file at to is replaced in one step, so others see either the old or the new one.
  if (::rename(from.c_str(), to.c_str()) != 0) return pathError("rename", from + " " + to, errno);
  return {};
}

Status renameNew(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  // The kernel checks and renames in one step, so a file created at to in the meantime is not
  // overwritten; the call fails with EEXIST instead.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only file systems without the flag fall back to a link and an unlink.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return pathError("rename", from + " " + to, errno);
#endif
  // A link is made only where nothing stands; the name from then goes.
  if (::link(from.c_str(), to.c_str()) != 0) return pathError("rename", from + " " + to, errno);
  (void)::unlink(from.c_str());
  return {};
}

Status makeDirectory(const std::string& path, unsigned bits) {
  // The umask is taken off the bits. A name already in use gives EEXIST, which isAlreadyExists
  // recognises.
  if (::mkdir(path.c_str(), static_cast<mode_t>(bits)) != 0) return pathError("mkdir", path, errno);
  return {};
}

// Gives the caller the error mkdir itself would report, without a system call.
Error notADirectory(const std::string& path) { return pathError("mkdir", path, ENOTDIR); }

}  // namespace quorvane::sys
