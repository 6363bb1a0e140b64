#include "spool.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "system.hpp"
#include "platform/env.hpp"

namespace quorvane::cmd {

namespace {

// Writes all of bytes to file, adding what it wrote to written.
Status writeCounting(File& file, std::span<const std::uint8_t> bytes, const std::string& name,
                     std::uint64_t& written) {
  while (!bytes.empty()) {
    Result<std::size_t> n = writeSome(file, bytes, name);
    if (!n) return n.error();
    // A file never takes zero bytes without an error; treat it as one rather than spin.
    if (*n == 0) return Error("write " + name + ": Input/output error");
    bytes = bytes.subspan(*n);
    written += *n;
  }
  return {};
}

}  // namespace

Result<PlacedTemp> openUnnamedTemp(const std::vector<std::string>& dirs, bool tryUnnamed) {
  if (dirs.empty()) return Error("no directory for a temporary file");
  std::optional<Error> failure;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    Result<TempFile> temp = openTempIn(dirs[i], tryUnnamed);
    if (temp) return PlacedTemp{std::move(temp).value(), i};
    failure = temp.error();
    if (!isUnusablePlace(*failure)) break;
  }
  return *failure;
}

Spool::Spool(std::vector<std::string> dirs, std::size_t memoryLimit)
    : dirs_(std::move(dirs)), memoryLimit_(memoryLimit) {}

// The file has no name: closing it frees its space.
Spool::~Spool() = default;

Status Spool::spill() {
  Result<PlacedTemp> placed = openUnnamedTemp(dirs_);
  if (!placed) return placed.error();
  file_ = std::move(placed->temp.file);
  name_ = std::move(placed->temp.where);
  place_ = placed->index;
  Status s = writeOut(memory_);
  std::vector<std::uint8_t>().swap(memory_);
  return s;
}

Status Spool::writeOut(std::span<const std::uint8_t> bytes) {
  for (;;) {
    const std::uint64_t before = size_;
    Status written = writeCounting(file_, bytes, name_, size_);
    if (written.ok()) return {};
    const Error& failure = written.error();
    if (!isUnusablePlace(failure)) return failure;
    bytes = bytes.subspan(static_cast<std::size_t>(size_ - before));
    if (Status moved = moveOn(failure); !moved) return moved;
  }
}

Status Spool::moveOn(Error failure) {
  std::vector<std::uint8_t> block(std::size_t{64} * 1024);
  for (;;) {
    if (place_ + 1 >= dirs_.size()) return failure;
    Result<PlacedTemp> next = openUnnamedTemp(std::vector<std::string>(
        dirs_.begin() + static_cast<std::ptrdiff_t>(place_) + 1, dirs_.end()));
    if (!next) return next.error();
    place_ += 1 + next->index;
    TempFile& to = next->temp;
    // Copy what is kept so far; the old copy stays the source until a new
    // place has taken all of it.
    Status copied;
    std::uint64_t copiedSize = 0;
    for (std::uint64_t at = 0; at < size_ && copied;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size_ - at));
      Result<std::size_t> n = readAt(file_, std::span(block.data(), want), at, name_);
      if (!n) return n.error();
      if (*n == 0) return Error("read " + name_ + ": Input/output error");
      copied = writeCounting(to.file, std::span(block.data(), *n), to.where, copiedSize);
      at += *n;
    }
    if (copied) {
      file_ = std::move(to.file);
      name_ = std::move(to.where);
      return {};
    }
    if (!isUnusablePlace(copied.error())) return copied;
    failure = copied.error();
  }
}

Status Spool::Append(std::span<const std::uint8_t> bytes) {
  if (!file_.valid()) {
    if (memory_.size() + bytes.size() <= memoryLimit_) {
      memory_.insert(memory_.end(), bytes.begin(), bytes.end());
      return {};
    }
    Status s = spill();
    if (!s) return s;
  }
  return writeOut(bytes);
}

Status Spool::Replay(const BlockSink& sink) {
  if (!file_.valid()) return memory_.empty() ? Status{} : sink(memory_);
  if (Status s = rewind(file_, name_); !s) return s;
  FileReader reader(file_, name_);
  return drain(reader, sink);
}

std::vector<std::string> spoolDirs(const std::string& path) {
  return {dirName(path), tempDirectory()};
}

}  // namespace quorvane::cmd
