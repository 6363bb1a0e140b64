// Temporary files: without a name (for the -o copy of a verified file), or
// under a fresh one until they take their place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sys/file.hpp"
#include "quorvane/result.hpp"

namespace quorvane::sys {

// An open read-write temporary file that nothing else can reach by name and
// that disappears however the process ends; where names its directory (or
// its former path) for error texts.
struct TempFile {
  File file;
  std::string where;
};

// Opens such a file in dir. On POSIX: an O_TMPFILE file where the file
// system offers it (and tryUnnamed), else a file made by mkstemp and
// unlinked at once. Errors name the directory or the file's pattern, like
// "open DIR/quorvane-XXXXXX: No space left on device".
Result<TempFile> openTempIn(const std::string& dir, bool tryUnnamed);

// Such a file in memory, for when no directory takes one: a memfd on Linux,
// where names it "memfd:quorvane". Refused where the system has none
// (Windows, whose temporary directory is the user's own).
Result<TempFile> openMemoryTemp();

// A new file in dir that has no name until linkNew gives it one, so that
// nothing of it is left if the process ends first, however it ends: an
// O_TMPFILE file on Linux, with bits (less the umask). Fails with an error
// for which isUnnamedRefused holds where the system or the file system
// offers no such file; errors name dir.
Result<File> openUnnamedIn(const std::string& dir, unsigned bits);
// Gives the file of openUnnamedIn the name path, in the same directory, only
// if nothing stands there, a link included ("link PATH: File exists").
Status linkNew(File& file, const std::string& path);
// Whether an error of openUnnamedIn or linkNew means only that no unnamed
// file can be had or named here: a named one made the usual way may still do.
bool isUnnamedRefused(const Error& e);

// count letters drawn from alphabet (at most 256 of them), each as likely as
// every other, from the library's random source, whose error it passes on.
Result<std::string> randomLetters(std::string_view alphabet, std::size_t count);

// A fresh name for a temporary file in dir, the one rule for every file
// made under a name of its own before it takes its place: ".quorvane-",
// twelve lower-case letters or digits and ".tmp", hidden, and drawn from the
// library's random source (whose error it passes on), so that nothing can
// have been put there beforehand.
Result<std::string> tempName(const std::string& dir);

}  // namespace quorvane::sys
