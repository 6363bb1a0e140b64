// A private copy of the bytes of a file as they stream past, so that after
// verifying them -V -o can write out exactly what was verified, even when the
// file changes in between, and even when the copy's own file system hands
// back other bytes than it was given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drain.hpp"
#include "system.hpp"
#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {

// Opens a read-write temporary file that has no name, so that nothing is
// left behind however the process ends, in the first of dirs that takes one
// (see openTempIn). A directory that is missing, read-only, closed to this
// user or full is passed over; when none serves, the error of the last one
// tried comes back. index tells which of dirs served. An empty entry stands
// for a file in memory (openMemoryTemp).
struct PlacedTemp {
  TempFile temp;
  std::size_t index = 0;
};
Result<PlacedTemp> openUnnamedTemp(const std::vector<std::string>& dirs, bool tryUnnamed = true);

class TagWorkers;

// A 16-byte tag of a block under the copy's key: the ChaCha20-Poly1305
// tag of an empty message with the block as associated data and the
// block's index as nonce. Poly1305 runs over each byte once, ten times as
// fast as keyed BLAKE2b on a Zen 5 (bench/block_mac_bench.cpp), and the
// index, spent as a nonce, gives each block a one-time key of its own, so
// a block moved elsewhere does not carry its tag along. OpenSSL's where
// the program has it, three times as fast as libsodium's there, else
// libsodium's: the two compute the same function. Tag may be called from
// several threads at once.
class BlockMac {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kTagSize = 16;
  using Bytes = std::array<std::uint8_t, kTagSize>;

  explicit BlockMac(const SecretArray<kKeySize>& key);
  ~BlockMac();
  BlockMac(const BlockMac&) = delete;
  BlockMac& operator=(const BlockMac&) = delete;

  // sodiumOnly: libsodium's even where OpenSSL's is there.
  Bytes Tag(std::uint64_t index, std::span<const std::uint8_t> block, bool sodiumOnly = false) const;

 private:
  SecretArray<kKeySize> key_;
  struct OpenSsl;
  std::unique_ptr<OpenSsl> ossl_;
};

// Keeps appended bytes in memory up to a bound and moves them into an
// unnamed temporary file beyond it, so memory use does not grow with the
// file. When the file's place runs out of room (full, over quota, made
// read-only), the copy moves to the next place in the list.
//
// Whatever goes to the file is cut into blocks of kTagBlock bytes, and each
// block's tag (of its index and its bytes, under a random key drawn for
// this copy alone: BlockMac) stays in memory; Replay hands out a block only
// once the bytes read back carry the same tag. Whoever serves the file (a
// network or FUSE file system) can then neither change, reorder nor cut
// short what comes out without the replay failing first.
class Spool {
 public:
  static constexpr std::size_t kDefaultMemoryLimit = std::size_t{1024} * 1024;
  static constexpr std::size_t kTagBlock = std::size_t{256} * 1024;

  // dirs: where the temporary file may go, in order of preference.
  explicit Spool(std::vector<std::string> dirs, std::size_t memoryLimit = kDefaultMemoryLimit);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Failures are those of making or writing the temporary file, in the
  // last place tried.
  Status Append(std::span<const std::uint8_t> bytes);
  // Reads stream to its end and appends what it reads, writing the copy on
  // another thread while it reads on; the stream's error, or Append's.
  Status Fill(Stream& stream);

  // Hands every byte appended so far to sink, in order and in blocks of
  // whole tag blocks. A block read back from the file that is not what was
  // appended ends it with an error before any of its bytes reach sink ("the
  // copy of the verified bytes in DIR changed before it was written out").
  // Nothing is appended after a replay.
  Status Replay(const BlockSink& sink);

  // Whether the bytes went into a temporary file.
  bool spilled() const noexcept { return file_.valid(); }

 private:
  // Whether more bytes still fit in memory, nothing having gone to a file yet.
  bool staysInMemory(std::size_t more) const;
  Status spill();
  // Writes bytes to the temporary file, moving on when its place is full.
  Status writeOut(std::span<const std::uint8_t> bytes);
  // Copies the file to a new one in a later place; failure is why the
  // current place failed, reported when no later place serves.
  Status moveOn(Error failure);
  // Tags the blocks bytes completes and writes bytes to the file.
  Status keep(std::span<const std::uint8_t> bytes);

  using Tag = BlockMac::Bytes;
  Tag tagOf(std::uint64_t index, std::span<const std::uint8_t> block) const;

  std::vector<std::string> dirs_;
  std::size_t memoryLimit_;
  std::vector<std::uint8_t> memory_;
  File file_;
  std::string name_;        // for error texts: where the temporary file lives
  std::size_t place_ = 0;   // which of dirs_ it lives in
  std::uint64_t size_ = 0;  // bytes in it

  std::unique_ptr<BlockMac> mac_;  // drawn once the bytes leave memory
  std::deque<Tag> tags_;               // of each whole block in the file
  std::vector<std::uint8_t> partial_;  // the last block's bytes while it is not whole
  std::unique_ptr<TagWorkers> workers_;  // Replay's, started by the first
};

// Where -V -o keeps its copy: an unnamed file in the user's temporary
// directory, else one in memory where the system has such files. Never
// beside the file verified: that file system may be someone else's.
std::vector<std::string> spoolDirs();

}  // namespace quorvane::cmd
