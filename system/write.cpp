#include "sys/write.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sys/path.hpp"
#include "sys/process.hpp"
#include "sys/temp.hpp"

namespace quorvane::sys {

namespace {

// An open file that this process has just made.
struct NewFile {
  File file;
  std::string path;
};

// Fills a new file with data and flushes it to disk, giving it exactly the
// bits given, if any (else it keeps those it was made with). Errors name shown.
Status fill(File& file, const std::string& shown, std::string_view data,
            std::optional<unsigned> bits) {
  Status st = bits ? setBits(file, shown, *bits) : Status{};
  if (st) st = writeAll(file, shown, data);
  if (st) st = syncFile(file, shown);
  return st;
}

// fill, and closes the file; a file that could not be filled is removed
// again, if the name still leads to it.
Status fillNewFile(NewFile& made, const std::string& shown, std::string_view data,
                   std::optional<unsigned> bits) {
  if (Status st = fill(made.file, shown, data, bits); !st) {
    std::optional<FileId> mine = fileId(made.file);
    if (mine && mine == pathId(made.path, false)) (void)removeEntry(made.path);
    return st;
  }
  Status st = made.file.closeChecked(shown);
  if (!st) (void)removeEntry(made.path);
  return st;
}

// A new file in dir without a name, filled with data, with exactly mode and
// flushed: nothing if the system or file system offers no such file, an
// error if it could not be made or filled. Errors name shown.
Result<std::optional<File>> unnamedFile(const std::string& dir, const std::string& shown,
                                        std::string_view data, unsigned mode) {
  Result<File> file = openUnnamedIn(dir, mode);
  if (!file) {
    if (isUnnamedRefused(file.error())) return std::optional<File>();
    return pathError("open", shown, file.error().code());
  }
  if (Status st = fill(*file, shown, data, mode); !st) return st.error();
  return std::optional<File>(std::move(file).value());
}

// Makes path as a new file with exactly mode, fills it with data and flushes
// it to disk. Whatever stands at path, link or not, is never opened, so only
// a file this process made has its bits set or is written.
Status writeNewFile(const std::string& path, std::string_view data, unsigned mode) {
  Result<File> file = openFile(path, OpenMode::CreateNew, mode);
  if (!file) return file.error();
  NewFile made{std::move(file).value(), path};
  // The umask may have taken bits away; a secret needs exactly these.
  return fillNewFile(made, path, data, mode);
}

// A new file under a fresh name (tempName) in dir, beside the file it is to
// replace. The umask applies to mode.
Result<NewFile> makeNewFileIn(const std::string& dir, unsigned mode) {
  for (int attempt = 0;; ++attempt) {
    Result<std::string> fresh = tempName(dir);
    if (!fresh) return fresh.error();
    std::string path = std::move(fresh).value();
    Result<File> file = openFile(path, OpenMode::CreateNew, mode);
    if (file) return NewFile{std::move(file).value(), std::move(path)};
    if (!isAlreadyExists(file.error()) || attempt == 7) return file.error();
  }
}

bool isSeparator(char c) { return c == '/' || (hostPathStyle == PathStyle::Windows && c == '\\'); }

// The directory part of path as written, with its separator ("" for a bare
// name): a link's contents are relative to it, and cleaning it could step
// out through a ".." the way the system would not.
std::string linkDir(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !isSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

// How writeFile writes path, and where.
struct Output {
  enum class Way {
    Replace,         // a new file renamed over at (a regular file, or nothing yet)
    InPlace,         // at is opened, a link there not followed, and written over
    InPlaceThrough,  // at, a device path, is opened through its links
  };
  Way way;
  std::string at;
};

// Where writing path leads, found in one walk along its links, each one's
// owner checked as checkLinkOwners does. The write then goes to the end of
// that walk and follows no link again, so that a link another user swaps in
// once the check is done leads nowhere. A link that leads nowhere is
// replaced itself: its target is never made. A device or a descriptor of the
// process (standard output may be a file, but one opened for appending), a
// pipe, a directory (whose open then says why) or a path not to be examined
// is written in place.
Result<Output> outputOf(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    if (isDevicePath(at)) return Output{Output::Way::InPlaceThrough, at};
    Result<EntryKind> kind = entryKind(at);
    if (!kind) return Output{Output::Way::InPlace, at};
    switch (*kind) {
      case EntryKind::Missing:
        return Output{Output::Way::Replace, path};  // at path itself, or a link to nowhere
      case EntryKind::Regular:
        return Output{Output::Way::Replace, at};
      case EntryKind::Directory:
      case EntryKind::Other:
        return Output{Output::Way::InPlace, at};
      case EntryKind::Link:
        break;
    }
    if (entryOwner(at) == Owner::Other)
      return Error(path + " is a link that belongs to another user");
    Result<std::string> next = readLink(at);
    if (!next) {
      if (hostPathStyle != PathStyle::Windows) {
        // No longer a link: the open says what stands there now.
        return Output{Output::Way::InPlace, at};
      }
      // Links are not read on Windows, nor told apart by owner: the system
      // resolves them.
      Result<std::string> real = resolvePath(at);
      if (!real) {
        if (isNotFound(real.error())) return Output{Output::Way::Replace, path};
        return Output{Output::Way::InPlaceThrough, path};
      }
      Result<EntryKind> realKind = entryKind(*real);
      if (!realKind || *realKind != EntryKind::Regular)
        return Output{Output::Way::InPlaceThrough, path};
      return Output{Output::Way::Replace, std::move(real).value()};
    }
    at = next->starts_with('/') ? *next : linkDir(at) + *next;
  }
  return Output{Output::Way::InPlace, path};  // a loop: the open says so
}

// Writes over whatever out.at is in place (a device, a pipe), for path:
// through links and truncated only at a device path (and on Windows, as
// ever); anything else written in place is no regular file to truncate.
Status writeInPlace(const Output& out, const std::string& path, std::string_view data,
                    unsigned mode) {
  const bool through =
      out.way == Output::Way::InPlaceThrough || hostPathStyle == PathStyle::Windows;
  Result<File> file =
      openFile(out.at, through ? OpenMode::WriteTruncate : OpenMode::Overwrite, mode);
  if (!file) return pathError("open", path, file.error().code());
  if (Status st = writeAll(*file, path, data); !st) return st;
  return file->closeChecked(path);
}

Error belongsToAnother(const std::string& path) { return Error(path + " belongs to another user"); }

// Writes over the regular file target in place, for path, where no new file
// can take its place (why says why not): only a file of the user's own,
// since the owner of any other would keep a file the user wrote, to change
// at will.
Status writeOver(const std::string& target, const std::string& path, std::string_view data,
                 const Error& why) {
  Result<File> file = openFile(target, OpenMode::Overwrite);
  if (!file) {
    // Nothing there to write over: the new file was the only way.
    if (isNotFound(file.error())) return pathError("open", path, why.code());
    return pathError("open", path, file.error().code());
  }
  if (fileOwner(*file) != Owner::Me) return belongsToAnother(path);
  if (Status st = truncateFile(*file, path); !st) return st;
  if (Status st = writeAll(*file, path, data); !st) return st;
  return file->closeChecked(path);
}

// Makes path and its missing parents with bits, accepting directories that
// already exist.
Status makeAll(const std::string& path, unsigned bits) {
  if (isDirectoryPath(path)) return {};
  if (statPath(path).exists) return notADirectory(path);
  std::size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  if (start > 1) {
    Status parent = makeAll(path.substr(0, start - 1), bits);
    if (!parent) return parent;
  }
  if (Status made = makeDirectory(path, bits); !made) {
    // Made in the meantime, or "a/b/" after "a/b": fine as long as it is a directory.
    Result<EntryKind> now = entryKind(path);
    if (now && *now == EntryKind::Directory) return {};
    return made;
  }
  return {};
}

}  // namespace

Status writeAll(File& file, std::string_view path, std::string_view data) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  while (!bytes.empty()) {
    Result<std::size_t> n = writeSome(file, bytes, path);
    if (!n) return n.error();
    // A regular file never takes zero bytes without an error; treat it as one rather than spin.
    if (*n == 0) return Error("write " + std::string(path) + ": Input/output error");
    bytes = bytes.subspan(*n);
  }
  return {};
}

Status checkLinkOwners(const std::string& path) {
  // As the kernel has it in sticky directories, here everywhere: a link
  // another user made could lead the write to any file of the user's.
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    Result<EntryKind> kind = entryKind(at);
    if (!kind || *kind != EntryKind::Link) return {};
    if (entryOwner(at) == Owner::Other)
      return Error(path + " is a link that belongs to another user");
    Result<std::string> next = readLink(at);
    if (!next) return {};
    at = next->starts_with('/') ? *next : linkDir(at) + *next;
  }
  return {};  // a loop: the open says so
}

Status writeFile(const std::string& path, std::string_view data, unsigned mode,
                 DirectoryFlushes* flushes) {
  Result<Output> out = outputOf(path);
  if (!out) return out.error();
  if (out->way != Output::Way::Replace) return writeInPlace(*out, path, data, mode);
  const std::string* target = &out->at;
  const std::string dir = dirName(*target);
  // Another user's file (or nothing) lends the new one no bits.
  const std::optional<unsigned> bits =
      entryOwner(*target) == Owner::Me ? permissionBits(*target) : std::nullopt;
  std::optional<Error> refused;  // why no new file can take the old one's place
  Status st;
  {
    // The fresh name goes again before a signal can end the process.
    const EndingSignalsHeld held;
    Result<NewFile> made = makeNewFileIn(dir, mode);
    if (!made) {
      if (isRefused(made.error()) || isNotFound(made.error())) {
        refused = made.error();
      } else {
        st = pathError("open", path, made.error().code());
      }
    } else if (st = fillNewFile(*made, path, data, bits); st) {
      if (Status moved = renameEntry(made->path, *target); !moved) {
        (void)removeEntry(made->path);
        if (isRefused(moved.error())) {
          refused = moved.error();
        } else {
          st = pathError("rename", path, moved.error().code());
        }
      }
    }
  }
  // The old file may still be written, if it is the user's own.
  if (refused) return writeOver(*target, path, data, *refused);
  if (!st) return st;
  if (flushes == nullptr) return syncDirectory(dir);
  flushes->add(dir);
  return {};
}

void DirectoryFlushes::add(const std::string& dir) {
  if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
}

DirectoryFlushes::~DirectoryFlushes() { (void)flush(); }

Status DirectoryFlushes::flush() {
  Status result;
  for (const std::string& dir : dirs_) {
    if (Status st = syncDirectory(dir); !st && result) result = st;
  }
  dirs_.clear();
  return result;
}

Error notRegular(const std::string& path) { return Error(path + " is not a regular file"); }

Status createFile(const std::string& path, std::string_view data, unsigned mode) {
  // Made whole under another name first, so that path never shows a part;
  // best under no name at all, so that nothing is left whatever stops us.
  const std::string dir = dirName(path);
  Result<std::optional<File>> unnamed = unnamedFile(dir, path, data, mode);
  if (!unnamed) return unnamed.error();
  if (*unnamed) {
    File& file = **unnamed;
    if (Status linked = linkNew(file, path); linked) {
      if (Status st = file.closeChecked(path); !st) return st;
      return syncDirectory(dir);
    } else if (!isUnnamedRefused(linked.error())) {
      return pathError("open", path, linked.error().code());
    }
  }
  Status st;
  {
    // The fresh name is gone again before a signal can end the process.
    const EndingSignalsHeld held;
    Result<NewFile> made = makeNewFileIn(dir, mode);
    if (!made) return pathError("open", path, made.error().code());
    st = fillNewFile(*made, path, data, mode);
    if (st) {
      if (Status moved = renameNew(made->path, path); !moved) {
        (void)removeEntry(made->path);
        st = pathError("open", path, moved.error().code());
      }
    }
  }
  if (!st) return st;
  return syncDirectory(dir);
}

Status replaceFile(const std::string& path, std::string_view data, unsigned mode, File* lock) {
  Result<EntryKind> target = entryKind(path);
  if (!target) return target.error();
  if (*target == EntryKind::Directory || *target == EntryKind::Other) return notRegular(path);

  // A leftover of an interrupted run, or something planted: a regular file
  // or a link goes (the entry, never what a link leads to); anything else
  // is not ours to remove.
  const std::string tmp = path + ".tmp";
  Result<EntryKind> old = entryKind(tmp);
  if (!old) return old.error();
  switch (*old) {
    case EntryKind::Missing:
      break;
    case EntryKind::Regular:
    case EntryKind::Link:
      if (Status st = removeEntry(tmp); !st && !isNotFound(st.error())) return st;
      break;
    case EntryKind::Directory:
    case EntryKind::Other:
      return notRegular(tmp);
  }
  Result<std::optional<File>> unnamed = unnamedFile(dirName(tmp), tmp, data, mode);
  if (!unnamed) return unnamed.error();
  Status st;
  {
    // Between the name's coming and its rename, nothing but SIGKILL or a
    // crash ends the process; a failure takes the name away again.
    const EndingSignalsHeld held;
    bool named = false;
    if (*unnamed) {
      st = linkNew(**unnamed, tmp);
      named = st.ok();
      if (named) {
        st = (*unnamed)->closeChecked(tmp);
      } else if (isUnnamedRefused(st.error())) {
        st = {};
      } else {
        st = pathError("open", tmp, st.error().code());
      }
      if (!st && named) (void)removeEntry(tmp);
    }
    if (st && !named) st = writeNewFile(tmp, data, mode);
    if (st) {
      if (lock != nullptr && !renameOverOpenFile) lock->close();
      st = renameEntry(tmp, path);
      if (!st) (void)removeEntry(tmp);
    }
  }
  if (!st) return st;
  // The new name is only durable once the directory entry is on disk.
  return syncDirectory(dirName(path));
}

Status renameFile(const std::string& from, const std::string& to) {
  if (Status st = renameEntry(from, to); !st) return st;
  // The new name is only durable once the directory entry is on disk.
  return syncDirectory(dirName(to));
}

Result<std::string> replaceTarget(const std::string& path, EntryKind kind) {
  std::string target = path;
  if (kind == EntryKind::Link) {
    Result<std::string> real = resolvePath(path);
    if (!real) return target;  // it leads nowhere: the link itself is replaced
    target = std::move(real).value();
    // Where the file cannot be examined, the step that follows says why.
    Result<EntryKind> resolved = entryKind(target);
    if (!resolved) return target;
    kind = *resolved;
  }
  if (kind == EntryKind::Directory || kind == EntryKind::Other) return notRegular(target);
  return target;
}

Status makeDirectories(const std::string& path, unsigned bits) {
  if (path.empty() || path == "." || path == "/" || path == "\\") return {};
  Status made = makeDirectory(path, bits);
  if (made || isAlreadyExists(made.error())) return {};
  if (!isNotFound(made.error())) return made;
  return makeAll(path, bits);
}

}  // namespace quorvane::sys
