// A private copy of the bytes of a file as they stream past, so that after
// verifying them -V -o can write out exactly what was verified, even when the
// file changes in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drain.hpp"
#include "system.hpp"
#include "quorvane/result.hpp"

namespace quorvane::cmd {

// Opens a read-write temporary file that has no name, so that nothing is
// left behind however the process ends, in the first of dirs that takes one
// (see openTempIn). A directory that is missing, read-only, closed to this
// user or full is passed over; when none serves, the error of the last one
// tried comes back. index tells which of dirs served.
struct PlacedTemp {
  TempFile temp;
  std::size_t index = 0;
};
Result<PlacedTemp> openUnnamedTemp(const std::vector<std::string>& dirs, bool tryUnnamed = true);

// Keeps appended bytes in memory up to a bound and moves them into an
// unnamed temporary file beyond it, so memory use does not grow with the
// file. When the file's place runs out of room (full, over quota, made
// read-only), the copy moves to the next place in the list.
class Spool {
 public:
  static constexpr std::size_t kDefaultMemoryLimit = std::size_t{1024} * 1024;

  // dirs: where the temporary file may go, in order of preference.
  explicit Spool(std::vector<std::string> dirs, std::size_t memoryLimit = kDefaultMemoryLimit);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Failures are those of making or writing the temporary file, in the
  // last place tried.
  Status Append(std::span<const std::uint8_t> bytes);

  // Hands every byte appended so far to sink, in order and in blocks.
  Status Replay(const BlockSink& sink);

  // Whether the bytes went into a temporary file.
  bool spilled() const noexcept { return file_.valid(); }

 private:
  Status spill();
  // Writes bytes to the temporary file, moving on when its place is full.
  Status writeOut(std::span<const std::uint8_t> bytes);
  // Copies the file to a new one in a later place; failure is why the
  // current place failed, reported when no later place serves.
  Status moveOn(Error failure);

  std::vector<std::string> dirs_;
  std::size_t memoryLimit_;
  std::vector<std::uint8_t> memory_;
  File file_;
  std::string name_;        // for error texts: where the temporary file lives
  std::size_t place_ = 0;   // which of dirs_ it lives in
  std::uint64_t size_ = 0;  // bytes in it
};

// Where -V -o keeps the copy of path: its own directory (same file system,
// which has room for the file), then the system's temporary directory.
std::vector<std::string> spoolDirs(const std::string& path);

}  // namespace quorvane::cmd
