// The copy -V -o keeps of the verified bytes: it must give back exactly what
// went in, in memory or through a temporary file, and leave no file behind.
#include "spool.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "system.hpp"
#include "quorvane/stream.hpp"

namespace {
// While set, an allocation of exactly this many bytes fails, on whichever
// thread asks (failedOn): a shortage of memory met by a thread of the
// spool's own.
std::atomic<std::size_t> failingSize{0};
std::atomic<std::thread::id> failedOn{};
}  // namespace

// All the forms that allocate one object go to malloc and free, so that a
// sanitizer's own allocator never frees what these gave; array and aligned
// forms keep the runtime's own (they allocate and free in pairs of their own).
void* operator new(std::size_t n) {
  if (n != 0 && n == failingSize.load()) {
    failedOn = std::this_thread::get_id();
    throw std::bad_alloc();
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// g++ sees through operator new to the free() here, not to the malloc() in it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace quorvane::cmd {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows cannot unlink an open file: it has a name until it is closed.
constexpr bool kNamelessWhileOpen = false;
constexpr int kNoDirectory = 3;  // ERROR_PATH_NOT_FOUND
#else
// Here an open file needs no directory entry, so the tests can demand an empty directory while the
// spool still holds its file.
constexpr bool kNamelessWhileOpen = true;
constexpr int kNoDirectory = ENOENT;
#endif

// Gives each test a fresh directory of its own, so that any entry found in it was left by the code
// under test.
class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // create_directory returns false for a directory that already exists, and the loop then draws
    // another name. After 100 such misses dir_ is still empty and the assertion below ends the
    // test.
    for (int i = 0; i < 100 && dir_.empty(); ++i) {
      const fs::path dir = fs::temp_directory_path() / ("quorvane-spool-" + std::to_string(random()));
      if (fs::create_directory(dir)) dir_ = dir.string();
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool dirEmpty() const { return fs::is_empty(dir_); }

  std::string dir_;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The first term alone repeats every 256 bytes; the second adds one every 251, so byte 0 is 0
  // but byte 256 is 1. Blocks that are swapped, lost or repeated therefore show up in the
  // comparison.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
  return v;
}

std::vector<std::uint8_t> replayAll(Spool& spool) {
  std::vector<std::uint8_t> out;
  // The sink appends each block in the order received, so the result also shows whether the blocks
  // came in order.
  Status s = spool.Replay([&out](std::span<const std::uint8_t> block) {
    out.insert(out.end(), block.begin(), block.end());
    return Status{};
  });
  EXPECT_TRUE(s.ok()) << s.error().text();
  return out;
}

TEST_F(SpoolTest, GivesBackExactlyWhatWentIn) {
  constexpr std::size_t kLimit = 1000;
  struct Case {
    const char* name;
    std::size_t total;
    std::size_t chunk;
    bool spills;
  };
  // The limit itself still fits in memory. With 1001 bytes in chunks of 143, six chunks make 858
  // and the seventh reaches 1001, so only the last append spills. With chunks of 333 the fourth
  // passes the limit, at 1332, and the later ones must land behind what was already spilled.
  const Case cases[] = {
      {"nothing", 0, 1, false},
      {"below the limit", 999, 100, false},
      {"exactly the limit", kLimit, 250, false},
      {"one byte over, in the last chunk", kLimit + 1, 143, true},
      {"many chunks over", 5 * kLimit + 17, 333, true},
      {"one chunk larger than the limit", 3 * kLimit, 3 * kLimit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> data = pattern(c.total);
    {
      // The inner block destroys the spool before the last check, which needs its temporary file
      // closed.
      Spool spool({dir_}, kLimit);
      // A row with data needs a chunk of at least one byte, or this loop would not advance.
      for (std::size_t at = 0; at < data.size(); at += c.chunk) {
        std::size_t n = std::min(c.chunk, data.size() - at);
        Status s = spool.Append(std::span(data).subspan(at, n));
        ASSERT_TRUE(s.ok()) << s.error().text();
      }
      EXPECT_EQ(spool.spilled(), c.spills);
      EXPECT_EQ(replayAll(spool), data);
      // A second replay starts over from the beginning.
      EXPECT_EQ(replayAll(spool), data);
      if (kNamelessWhileOpen) {
        EXPECT_TRUE(dirEmpty()) << "the temporary file must have no name";
      }
    }
    EXPECT_TRUE(dirEmpty()) << "the temporary file must not outlive the spool";
  }
}

TEST_F(SpoolTest, ReplayStopsAtTheFirstSinkFailure) {
  // With a limit of 1024 the first size stays in memory and the second goes through a file, so
  // both kinds of replay meet the failing sink.
  for (std::size_t total : {std::size_t{10}, std::size_t{3 * 1024 * 1024}}) {
    Spool spool({dir_}, 1024);
    ASSERT_TRUE(spool.Append(pattern(total)).ok());
    int calls = 0;
    Status s = spool.Replay([&calls](std::span<const std::uint8_t>) {
      ++calls;
      return Status{Error("write /dev/stdout: No space left on device")};
    });
    ASSERT_FALSE(s.ok());
    // The sink's own error must come back unchanged, since its text already names what failed.
    EXPECT_EQ(s.error().text(), "write /dev/stdout: No space left on device");
    EXPECT_EQ(calls, 1);
  }
}

// Hands out source in reads of the sizes given in turn, then fails with
// failure if set, else ends; counts its reads.
class ChoppedStream final : public Stream {
 public:
  ChoppedStream(std::span<const std::uint8_t> source, std::vector<std::size_t> sizes,
                std::optional<Error> failure = std::nullopt)
      : source_(source), sizes_(std::move(sizes)), failure_(std::move(failure)) {}

  ReadResult Read(std::span<std::uint8_t> buffer) override {
    ++reads;
    ReadResult r;
    const std::size_t want = sizes_[(reads - 1) % sizes_.size()];
    r.n = std::min({want, buffer.size(), source_.size() - at_});
    std::copy_n(source_.begin() + static_cast<std::ptrdiff_t>(at_), r.n, buffer.begin());
    at_ += r.n;
    if (at_ == source_.size()) {
      if (failure_) {
        r.error = failure_;
      } else {
        r.eof = true;
      }
    }
    return r;
  }

  std::size_t reads = 0;

 private:
  std::span<const std::uint8_t> source_;
  std::vector<std::size_t> sizes_;
  std::optional<Error> failure_;
  std::size_t at_ = 0;
};

// Fill writes the copy on a thread of its own while it reads on: what comes
// back is what was read, however the reads were cut, and a failure on
// either side ends it with that failure.
TEST_F(SpoolTest, FillKeepsEveryReadInOrder) {
  constexpr std::size_t kBlock = Spool::kTagBlock;
  struct Case {
    const char* name;
    std::size_t total;
    std::vector<std::size_t> sizes;
    bool spills;
  };
  const Case cases[] = {
      {"nothing", 0, {kBlock}, false},
      {"within memory", 5000, {1, 999}, false},
      {"whole reads", 12 * kBlock, {kBlock}, true},
      {"reads cut across blocks", 9 * kBlock + 5, {1, 4097, 100000, kBlock, 7, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> data = pattern(c.total);
    Spool spool({dir_}, 3 * kBlock);
    ChoppedStream stream(data, c.sizes);
    Status s = spool.Fill(stream);
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(spool.spilled(), c.spills);
    EXPECT_EQ(replayAll(spool), data);
  }
}

TEST_F(SpoolTest, FillEndsWithTheFirstFailureOfEitherSide) {
  constexpr std::size_t kBlock = Spool::kTagBlock;
  const std::vector<std::uint8_t> data = pattern(40 * kBlock);
  {
    SCOPED_TRACE("the stream fails");
    Spool spool({dir_}, kBlock);
    ChoppedStream stream(std::span<const std::uint8_t>(data).first(7 * kBlock + 3), {kBlock},
                         Error("read in: Input/output error"));
    Status s = spool.Fill(stream);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "read in: Input/output error");
  }
  {
    SCOPED_TRACE("the copy cannot be written");
    const std::string missing = joinPath(dir_, "missing");
    Spool spool({missing}, kBlock);
    ChoppedStream stream(data, {kBlock});
    Status s = spool.Fill(stream);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(),
              pathError("open", joinPath(missing, "quorvane-XXXXXX"), kNoDirectory).text());
    // It stops reading soon after: a few buffers' worth, not the whole stream.
    EXPECT_LT(stream.reads, 12u);
  }
}

// A shortage of memory on the copying thread ends Fill as it would on the
// reading thread; a copy cut short there must never pass for a whole one.
TEST_F(SpoolTest, FillPassesOnWhatTheCopyingThreadThrew) {
  constexpr std::size_t kBlock = Spool::kTagBlock;
  const std::vector<std::uint8_t> data = pattern(8 * kBlock);
  Spool spool({dir_}, kBlock);
  // Reads of 1000 bytes grow the bytes kept in memory by doubling, never to
  // a whole block's size: the first allocation of that size is the block
  // the copy keeps unfinished, made once the bytes leave memory.
  ChoppedStream stream(data, {1000});
  failingSize = kBlock;
  EXPECT_THROW((void)spool.Fill(stream), std::bad_alloc);
  failingSize = 0;
  EXPECT_NE(failedOn.load(), std::thread::id{}) << "no allocation failed";
  EXPECT_NE(failedOn.load(), std::this_thread::get_id()) << "not on the copying thread";
}

// A sink that throws leaves Replay while the next batch is being checked:
// the checking threads must be done with that batch's buffers by then, and
// a later replay starts over and gives back everything.
TEST_F(SpoolTest, ASinkThatThrowsLeavesNoCheckingBehind) {
  const std::vector<std::uint8_t> data = pattern(70 * Spool::kTagBlock + 99);
  Spool spool({dir_}, 1024);
  ASSERT_TRUE(spool.Append(data).ok());
  for (int round = 0; round < 3; ++round) {
    EXPECT_THROW((void)spool.Replay([](std::span<const std::uint8_t>) -> Status {
                   throw std::runtime_error("sink");
                 }),
                 std::runtime_error);
  }
  EXPECT_EQ(replayAll(spool), data);
}

TEST_F(SpoolTest, UnwritableDirectoryIsReportedWhenTheLimitIsPassed) {
  const std::string missing = joinPath(dir_, "missing");
  // Four bytes just fit; the fifth is the first that needs a file, and only then does the missing
  // directory matter.
  Spool spool({missing}, 4);
  ASSERT_TRUE(spool.Append(pattern(4)).ok()) << "within the limit nothing touches the disk";
  Status s = spool.Append(pattern(1));
  ASSERT_FALSE(s.ok());
  // The message carries the template with its X's and not a drawn name, which makes the text
  // predictable.
  EXPECT_EQ(s.error().text(),
            pathError("open", joinPath(missing, "quorvane-XXXXXX"), kNoDirectory).text());
  EXPECT_TRUE(isNotFound(s.error()));
}

// Temporary names are hidden and draw twelve lower-case letters or digits each from the
// random source: every one of the 36 shows up, and no name comes twice.
TEST(TempName, TwelveFreshLettersOrDigits) {
  const std::string kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string dir = joinPath("some", "dir");
  std::set<std::string> names;
  std::set<char> seen;
  for (int i = 0; i < 300; ++i) {
    Result<std::string> name = tempName(dir);
    ASSERT_TRUE(name.ok()) << name.error().text();
    const std::string prefix = joinPath(dir, ".quorvane-");
    ASSERT_EQ(name->size(), prefix.size() + 12 + 4) << *name;
    ASSERT_EQ(name->substr(0, prefix.size()), prefix);
    ASSERT_TRUE(name->ends_with(".tmp")) << *name;
    for (char ch : name->substr(prefix.size(), 12)) {
      EXPECT_NE(kLetters.find(ch), std::string::npos) << *name;
      seen.insert(ch);
    }
    names.insert(*name);
  }
  EXPECT_EQ(names.size(), 300u);
  EXPECT_EQ(seen.size(), kLetters.size());
}

TEST_F(SpoolTest, TemporaryFilesHaveNoNameEitherWay) {
  const std::string missing = joinPath(dir_, "missing");
  for (bool unnamed : {true, false}) {
    // A missing directory is passed over, wherever it stands in the list.
    for (const std::vector<std::string>& dirs :
         {std::vector<std::string>{missing, dir_}, std::vector<std::string>{dir_, missing}}) {
      SCOPED_TRACE(unnamed ? "O_TMPFILE" : "mkstemp and unlink");
      SCOPED_TRACE(dirs.front());
      Result<PlacedTemp> placed = openUnnamedTemp(dirs, unnamed);
      ASSERT_TRUE(placed.ok()) << placed.error().text();
      // The index says which entry of the list took the file: 0 if the existing directory stands
      // first, 1 if the missing one had to be passed over.
      EXPECT_EQ(placed->index, dirs.front() == dir_ ? 0u : 1u);
      if (kNamelessWhileOpen) {
        EXPECT_TRUE(dirEmpty());
      }
      // Refers into placed, so it stays valid only while placed lives, and the close below acts on
      // the same file.
      File& file = placed->temp.file;
      const std::string abcd = "abcd";
      Result<std::size_t> put = writeSome(
          file, std::span(reinterpret_cast<const std::uint8_t*>(abcd.data()), abcd.size()), "t");
      ASSERT_TRUE(put.ok() && *put == 4);
      // A read at an offset leaves the position where the writes left it.
      std::uint8_t back[3] = {};
      Result<std::size_t> got = readAt(file, back, 1, "t");
      ASSERT_TRUE(got.ok() && *got == 3);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 3), "bcd");
      ASSERT_TRUE(writeSome(file, std::span(reinterpret_cast<const std::uint8_t*>("e"), 1), "t").ok());
      // The position stands behind the "e" just written; without going back, the read would find
      // nothing.
      ASSERT_TRUE(rewind(file, "t").ok());
      // The buffer is larger than the five bytes written, so a file with surplus content would
      // show up in the comparison.
      std::uint8_t all[8] = {};
      got = readSome(file, all, "t");
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(all), *got), "abcde");
      // Closing in each pass also leaves the directory empty for the next one, whose checks rely
      // on that.
      placed->temp.file.close();
      EXPECT_TRUE(dirEmpty()) << "a closed temporary file is gone";
    }
  }
}

SecretArray<BlockMac::kKeySize> keyOf(std::uint8_t seed) {
  SecretArray<BlockMac::kKeySize> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

// A tag is ChaCha20-Poly1305's over an empty message with the block as
// associated data, under the nonce of the block's index (8 bytes,
// little-endian, then 4 zero bytes), whichever library computes it: a block
// read back is then found good or bad the same way by every thread.
TEST(BlockMac, ChaCha20Poly1305OfTheBlockUnderItsIndex) {
  ASSERT_GE(sodium_init(), 0);
  const BlockMac mac(keyOf(3));
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                           std::size_t{17}, std::size_t{1000}, Spool::kTagBlock}) {
    for (std::uint64_t index : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x0102030405060708}}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, block " + std::to_string(index));
      const std::vector<std::uint8_t> block = pattern(size);
      std::uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
      for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(index >> (8 * i));
      const SecretArray<BlockMac::kKeySize> key = keyOf(3);
      BlockMac::Bytes want{};
      std::uint8_t none = 0;
      ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt_detached(
                    &none, want.data(), nullptr, nullptr, 0, block.data(), block.size(), nullptr,
                    nonce, key.data()),
                0);
      EXPECT_EQ(mac.Tag(index, block), want);
      EXPECT_EQ(mac.Tag(index, block, /*sodiumOnly=*/true), want);
    }
  }
  // Another key, another index or one changed byte: another tag.
  const std::vector<std::uint8_t> block = pattern(1000);
  std::vector<std::uint8_t> changed = block;
  changed[999] ^= 1;
  EXPECT_NE(BlockMac(keyOf(4)).Tag(5, block), mac.Tag(5, block));
  EXPECT_NE(mac.Tag(6, block), mac.Tag(5, block));
  EXPECT_NE(mac.Tag(5, changed), mac.Tag(5, block));
}

#ifndef _WIN32
// The spool's file, opened again through /proc: another way to the same
// file, as a file server has. where tells it from the test's other files.
int reopenSpoolFile(const std::string& where) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.find(where) != std::string::npos && target.ends_with(" (deleted)")) {
      return ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    }
  }
  return -1;
}
#endif

TEST_F(SpoolTest, ABlockChangedInTheFileIsNeverHandedOut) {
#ifdef _WIN32
  GTEST_SKIP() << "the copy is open to no one else on Windows";
#else
  constexpr std::size_t kBlock = Spool::kTagBlock;
  // Many batches of blocks, a last block that is not whole, and a start
  // that was kept in memory first.
  const std::size_t total = 40 * kBlock + 1234;
  const std::vector<std::uint8_t> data = pattern(total);
  struct Case {
    const char* name;
    std::string place;  // empty: in memory
    std::uint64_t at;   // where the file is changed
    enum { Flip, Cut, Add } change;
    bool handedOutWhole;
  } cases[] = {
      {"first byte", dir_, 0, Case::Flip, false},
      {"a block in the middle", dir_, 23 * kBlock + 17, Case::Flip, false},
      {"last byte", dir_, total - 1, Case::Flip, false},
      {"last byte cut off", dir_, total - 1, Case::Cut, false},
      {"a whole block cut off", dir_, total - 1234 - kBlock, Case::Cut, false},
      {"bytes added after the end", dir_, total, Case::Add, true},
      {"in memory, a block in the middle", "", 17 * kBlock, Case::Flip, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spool spool({c.place}, 3 * kBlock);
    for (std::size_t at = 0; at < total; at += 100000) {
      ASSERT_TRUE(spool.Append(std::span(data).subspan(at, std::min<std::size_t>(100000, total - at))).ok());
    }
    ASSERT_TRUE(spool.spilled());
    const int fd = reopenSpoolFile(c.place.empty() ? "/memfd:quorvane" : dir_ + "/");
    ASSERT_GE(fd, 0) << "the spool's file is not open";
    switch (c.change) {
      case Case::Flip: {
        std::uint8_t byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(c.at)), 1);
        byte ^= 0x40;
        ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(c.at)), 1);
        break;
      }
      case Case::Cut:
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.at)), 0);
        break;
      case Case::Add:
        ASSERT_EQ(::pwrite(fd, "more", 4, static_cast<off_t>(c.at)), 4);
        break;
    }
    ::close(fd);
    std::vector<std::uint8_t> out;
    Status s = spool.Replay([&out](std::span<const std::uint8_t> block) {
      out.insert(out.end(), block.begin(), block.end());
      return Status{};
    });
    if (c.handedOutWhole) {
      EXPECT_TRUE(s.ok()) << s.error().text();
      EXPECT_EQ(out, data);
      continue;
    }
    ASSERT_FALSE(s.ok());
    const std::string where = c.place.empty() ? "memfd:quorvane" : dir_;
    EXPECT_EQ(s.error().text(),
              "the copy of the verified bytes in " + where + " changed before it was written out");
    // Nothing of the changed block or after it, and what came out is as appended.
    EXPECT_LE(out.size(), c.at / kBlock * kBlock);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  }
#endif
}

// A check that runs out of memory as it records a changed block must not
// leave that block looking checked: Replay passes the shortage on, and
// nothing of the block or after it comes out.
TEST_F(SpoolTest, AShortageWhileCheckingHandsOutNothingUnchecked) {
#ifdef _WIN32
  GTEST_SKIP() << "the copy is open to no one else on Windows";
#else
  constexpr std::size_t kBlock = Spool::kTagBlock;
  const std::vector<std::uint8_t> data = pattern(40 * kBlock);
  Spool spool({dir_}, kBlock);
  ASSERT_TRUE(spool.Append(data).ok());
  // A byte of block 23, in the second batch the workers check.
  const int fd = reopenSpoolFile(dir_ + "/");
  ASSERT_GE(fd, 0) << "the spool's file is not open";
  const std::uint8_t changed = data[23 * kBlock + 17] ^ 0x40;
  ASSERT_EQ(::pwrite(fd, &changed, 1, static_cast<off_t>(23 * kBlock + 17)), 1);
  ::close(fd);
  // Recording the block's fault copies the error's text: that allocation fails.
  const std::string text =
      "the copy of the verified bytes in " + dir_ + " changed before it was written out";
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  failedOn = std::thread::id{};
  failingSize = text.size() + 1;
  bool threw = false;
  try {
    const Status s = spool.Replay([&out](std::span<const std::uint8_t> block) {
      out.insert(out.end(), block.begin(), block.end());
      return Status{};
    });
    EXPECT_FALSE(s.ok()) << "the changed block was handed out";
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  failingSize = 0;
  EXPECT_TRUE(threw);
  EXPECT_NE(failedOn.load(), std::thread::id{}) << "no allocation failed";
  // The first batch, checked before, came out; the shortage came with the check.
  EXPECT_GT(out.size(), 0u) << "the shortage came before any block was checked";
  EXPECT_LE(out.size(), 23 * kBlock);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
#endif
}

}  // namespace
}  // namespace quorvane::cmd
