#include "sys/write.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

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
// Errors name shown.
Status writeNewFile(const std::string& path, std::string_view data, unsigned mode,
                    const std::string& shown) {
  Result<File> file = openFile(path, OpenMode::CreateNew, mode);
  if (!file) return path == shown ? file.error() : pathError("open", shown, file.error().code());
  NewFile made{std::move(file).value(), path};
  // The umask may have taken bits away; a secret needs exactly these.
  return fillNewFile(made, shown, data, mode);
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

// path with every link among its directory parts followed, each one's owner
// checked as checkLinkOwners does, by a walk along open directories: its
// last element is left as it is. A link another user made on the way could
// lead the write into any directory of the user's; and since what follows
// goes through the directory the walk holds, one swapped in after the walk
// leads nowhere. A relative link target at from is resolved from the
// directory from holds. Links are not told apart by owner on Windows.
Result<AnchoredPath> parentLinksFollowed(const std::string& path,
                                         const AnchoredPath* from = nullptr) {
  if (from != nullptr && !from->dir.valid() && !path.starts_with('/')) {
    return anchorParent(linkDir(from->shown) + path);
  }
  return anchorParent(path, from);
}

// A failure on the way to the file path names, told as operation on path
// itself: a system error there is where writing path fails. A refusal
// (another user's link) stays as it is.
Error onPath(const Error& e, const char* operation, const std::string& path) {
  return e.code() != 0 ? pathError(operation, path, e.code()) : e;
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
  std::string shown;  // at spelled out, for what outlasts the write (a directory's flush)
  std::vector<File> held;  // the directories at leads through
};

// Where writing path leads, found in one walk along its links, each one's
// owner checked as checkLinkOwners does. The write then goes to the end of
// that walk and follows no link again, so that a link another user swaps in
// once the check is done leads nowhere. A link that leads nowhere is
// replaced itself: its target is never made. A device or a descriptor of the
// process (standard output may be a file, but one opened for appending), a
// pipe, a directory (whose open then says why) or a path not to be examined
// is written in place. With devices, a device path ends the walk (for
// openDeviceOutput to say what it is); without, it is walked as any other.
Result<Output> outputOf(const std::string& path, bool devices) {
  Result<AnchoredPath> start = parentLinksFollowed(path);
  if (!start) return onPath(start.error(), "open", path);
  AnchoredPath cur = std::move(start).value();
  std::vector<File> held;
  // What a link that leads nowhere is replaced at.
  std::string named = cur.path;
  std::string namedShown = cur.shown;
  const auto done = [&](Output::Way way, const std::string& at, const std::string& shown) {
    held.push_back(std::move(cur.dir));
    return Output{way, at, shown, std::move(held)};
  };
  for (int hop = 0; hop < 40; ++hop) {
    const std::string& at = cur.path;
    if (devices && isDevicePath(cur.shown)) {
      return done(Output::Way::InPlaceThrough, cur.shown, cur.shown);
    }
    Result<EntryKind> kind = entryKind(at);
    if (!kind) return done(Output::Way::InPlace, at, cur.shown);
    switch (*kind) {
      case EntryKind::Missing:
        // at path itself, or a link to nowhere
        return done(Output::Way::Replace, named, namedShown);
      case EntryKind::Regular:
        return done(Output::Way::Replace, at, cur.shown);
      case EntryKind::Directory:
      case EntryKind::Other:
        return done(Output::Way::InPlace, at, cur.shown);
      case EntryKind::Link:
        break;
    }
    if (entryOwner(at) == Owner::Other)
      return Error(path + " is a link that belongs to another user");
    Result<std::string> next = readLink(at);
    if (!next) {
      if (hostPathStyle != PathStyle::Windows) {
        // No longer a link: the open says what stands there now.
        return done(Output::Way::InPlace, at, cur.shown);
      }
      // Links are not read on Windows, nor told apart by owner: the system
      // resolves them.
      Result<std::string> real = resolvePath(at);
      if (!real) {
        if (isNotFound(real.error())) return done(Output::Way::Replace, named, namedShown);
        return done(Output::Way::InPlaceThrough, path, path);
      }
      Result<EntryKind> realKind = entryKind(*real);
      if (!realKind || *realKind != EntryKind::Regular)
        return done(Output::Way::InPlaceThrough, path, path);
      return done(Output::Way::Replace, *real, *real);
    }
    Result<AnchoredPath> followed = parentLinksFollowed(*next, &cur);
    if (!followed) return onPath(followed.error(), "open", path);
    // The directory named is in stays held: a link to nowhere is replaced there.
    held.push_back(std::move(cur.dir));
    cur = std::move(followed).value();
  }
  return done(Output::Way::InPlace, path, path);  // a loop: the open says so
}

Error belongsToAnother(const std::string& path) { return Error(path + " belongs to another user"); }

Error moreThanOneLink(const std::string& path) {
  return Error(path + " has more than one hard link");
}

// Whether a file opened to be written in place may be: only one of the
// user's own, since the owner of any other would keep what the user wrote,
// to change at will; and a regular file only with no other name, since
// another name of it may stand where the user could not write (a file of
// the user's linked into a place another user controls).
Status checkInPlace(File& file, const std::string& path) {
  const std::optional<OpenFacts> facts = openFacts(file);
  if (!facts || facts->owner != Owner::Me) return belongsToAnother(path);
  if (facts->kind == OpenFacts::Kind::Regular && facts->links > 1) return moreThanOneLink(path);
  return {};
}

Status writeAndClose(File& file, const std::string& path, std::string_view data) {
  if (Status st = writeAll(file, path, data); !st) return st;
  return file.closeChecked(path);
}

// Writes over out.at in place, for path: no regular file (a named pipe,
// something else), so nothing to truncate, and a link there not followed.
// Only what is the user's own: another user's pipe is not even opened, so
// that its owner cannot hold the program up.
Status writeInPlace(const Output& out, const std::string& path, std::string_view data,
                    unsigned mode) {
  if (hostPathStyle == PathStyle::Windows) {
    Result<File> file = openFile(out.at, OpenMode::WriteTruncate, mode);
    if (!file) return pathError("open", path, file.error().code());
    return writeAndClose(*file, path, data);
  }
  Result<EntryKind> kind = entryKind(out.at);
  if (kind && *kind == EntryKind::Other && entryOwner(out.at) != Owner::Me)
    return belongsToAnother(path);
  Result<File> file = openFile(out.at, OpenMode::Overwrite, mode);
  if (!file) return pathError("open", path, file.error().code());
  // Checked on what was opened: it may not be what was there a moment before.
  if (Status st = checkInPlace(*file, path); !st) return st;
  std::optional<OpenFacts> facts = openFacts(*file);
  if (facts && facts->kind == OpenFacts::Kind::Regular) {
    if (Status st = truncateFile(*file, path); !st) return st;
  }
  return writeAndClose(*file, path, data);
}

// Writes over the regular file target in place, for path, where no new file
// can take its place (why says why not), if checkInPlace allows it.
Status writeOver(const std::string& target, const std::string& path, std::string_view data,
                 const Error& why) {
  Result<File> file = openFile(target, OpenMode::Overwrite);
  if (!file) {
    // Nothing there to write over: the new file was the only way.
    if (isNotFound(file.error())) return pathError("open", path, why.code());
    return pathError("open", path, file.error().code());
  }
  if (Status st = checkInPlace(*file, path); !st) return st;
  if (Status st = truncateFile(*file, path); !st) return st;
  return writeAndClose(*file, path, data);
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
  Result<AnchoredPath> start = parentLinksFollowed(path);
  if (!start) return start.error().code() != 0 ? Status{} : Status(start.error());
  AnchoredPath cur = std::move(start).value();
  for (int hop = 0; hop < 40; ++hop) {
    Result<EntryKind> kind = entryKind(cur.path);
    if (!kind || *kind != EntryKind::Link) return {};
    if (entryOwner(cur.path) == Owner::Other)
      return Error(path + " is a link that belongs to another user");
    Result<std::string> next = readLink(cur.path);
    if (!next) return {};
    Result<AnchoredPath> followed = parentLinksFollowed(*next, &cur);
    if (!followed) return followed.error().code() != 0 ? Status{} : Status(followed.error());
    cur = std::move(followed).value();
  }
  return {};  // a loop: the open says so
}

Status writeFile(const std::string& path, std::string_view data, unsigned mode,
                 DirectoryFlushes* flushes) {
  Result<Output> out = outputOf(path, true);
  if (!out) return out.error();
  if (out->way == Output::Way::InPlaceThrough) {
    Result<std::optional<File>> device = openDeviceOutput(out->at, mode);
    if (!device) return pathError("open", path, device.error().code());
    if (*device) return writeAndClose(**device, path, data);
    // Not a device here: the rules of every output.
    out = outputOf(path, false);
    if (!out) return out.error();
    if (out->way == Output::Way::InPlaceThrough) out->way = Output::Way::InPlace;
  }
  if (out->way != Output::Way::Replace) return writeInPlace(*out, path, data, mode);
  const std::string* target = &out->at;
  const std::string dir = dirName(*target);
  const std::string shownDir = dirName(out->shown);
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
  // The held directory is closed by then: the flush finds it by name.
  flushes->add(shownDir);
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

// A leftover of an interrupted run at tmp, or something planted: a regular
// file or a link goes (the entry, never what a link leads to); anything else
// is not ours to remove. Errors name shown.
Status removeLeftover(const std::string& tmp, const std::string& shown) {
  Result<EntryKind> old = entryKind(tmp);
  if (!old) return pathError("stat", shown, old.error().code());
  switch (*old) {
    case EntryKind::Missing:
      return {};
    case EntryKind::Regular:
    case EntryKind::Link:
      if (Status st = removeEntry(tmp); !st && !isNotFound(st.error()))
        return pathError("remove", shown, st.error().code());
      return {};
    case EntryKind::Directory:
    case EntryKind::Other:
      return notRegular(shown);
  }
  return {};
}

Status createFile(const std::string& path, std::string_view data, unsigned mode) {
  // Made whole under another name first, so that path never shows a part;
  // best under no name at all, so that nothing is left whatever stops us.
  // Everything goes through the directory reached by one walk now, however
  // long ago the path was checked: no link swapped in on the way since then
  // is followed.
  Result<AnchoredPath> where = parentLinksFollowed(path);
  if (!where) return onPath(where.error(), "open", path);
  const std::string& at = where->path;
  const std::string dir = dirName(at);
  // Under the name replaceFile uses, path + ".tmp", where there are no
  // unnamed files: should SIGKILL or a crash leave it, the next change of the
  // same file removes it, as here.
  const std::string tmp = at + ".tmp";
  // Where no directory leads, the key's own path says so.
  if (Status st = removeLeftover(tmp, path + ".tmp"); !st) return onPath(st.error(), "open", path);
  Result<std::optional<File>> unnamed = unnamedFile(dir, path, data, mode);
  if (!unnamed) return unnamed.error();
  if (*unnamed) {
    File& file = **unnamed;
    if (Status linked = linkNew(file, at); linked) {
      if (Status st = file.closeChecked(path); !st) return st;
      return syncDirectory(dirName(path));
    } else if (!isUnnamedRefused(linked.error())) {
      return pathError("open", path, linked.error().code());
    }
  }
  Status st;
  {
    // The temporary name is gone again before a signal can end the process.
    const EndingSignalsHeld held;
    st = writeNewFile(tmp, data, mode, path);
    if (st) {
      if (Status moved = renameNew(tmp, at); !moved) {
        (void)removeEntry(tmp);
        st = pathError("open", path, moved.error().code());
      }
    }
  }
  if (!st) return st;
  return syncDirectory(dirName(path));
}

Status replaceFile(const std::string& path, std::string_view data, unsigned mode, File* lock) {
  // As createFile: through the directory one walk reaches now.
  Result<AnchoredPath> where = parentLinksFollowed(path);
  if (!where) return onPath(where.error(), "stat", path);
  const std::string& at = where->path;
  Result<EntryKind> target = entryKind(at);
  if (!target) return pathError("stat", path, target.error().code());
  if (*target == EntryKind::Directory || *target == EntryKind::Other) return notRegular(path);

  const std::string tmp = at + ".tmp";
  const std::string shownTmp = path + ".tmp";
  if (Status st = removeLeftover(tmp, shownTmp); !st) return st;
  Result<std::optional<File>> unnamed = unnamedFile(dirName(tmp), shownTmp, data, mode);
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
        st = (*unnamed)->closeChecked(shownTmp);
      } else if (isUnnamedRefused(st.error())) {
        st = {};
      } else {
        st = pathError("open", shownTmp, st.error().code());
      }
      if (!st && named) (void)removeEntry(tmp);
    }
    if (st && !named) st = writeNewFile(tmp, data, mode, shownTmp);
    if (st) {
      if (lock != nullptr && !renameOverOpenFile) lock->close();
      st = renameEntry(tmp, at);
      if (!st) {
        (void)removeEntry(tmp);
        st = pathError("rename", shownTmp + " " + path, st.error().code());
      }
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
