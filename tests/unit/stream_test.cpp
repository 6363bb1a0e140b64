/*
 * Pins down how the library's streams behave at their edges. ReadFull is run against scripted
 * sources that give short reads, end early or hand out nothing, and against SystemRandom.
 * FileStream is run on real files in a temporary directory, from Open through repeated Read calls
 * to the end or an error. Expected error texts are compared whole, so a change of wording in the
 * library shows up here.
 */
#include "quorvane/stream.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "test_keys.hpp"

namespace quorvane {
namespace {

// Hands out a fixed byte string a few bytes per call, then ends.
class ChunkStream final : public Stream {
 public:
  ChunkStream(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  ReadResult Read(std::span<std::uint8_t> buffer) override {
    // The smallest of the caller's room, the chunk size and what is left wins: eight bytes in
    // chunks of 3 come out as 3, 3 and 2.
    std::size_t n = std::min({buffer.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
    // The end is reported together with the last bytes, not by an extra empty read, so a caller
    // must use n before it acts on eof. Empty data gives n = 0 with eof at once.
    return {n, pos_ == data_.size(), std::nullopt};
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

TEST(ReadFull, GathersShortReads) {
  ChunkStream s("abcdefgh", 3);
  std::vector<std::uint8_t> buf(8);
  ASSERT_TRUE(ReadFull(s, buf).ok());
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "abcdefgh");
}

TEST(ReadFull, ReportsEarlyEnd) {
  struct Case {
    std::string data;
    const char* error;
  };
  // Nothing at all before the end is a plain "EOF"; three of the eight wanted bytes make it
  // "unexpected EOF".
  for (const Case& c : {Case{"", "EOF"}, Case{"abc", "unexpected EOF"}}) {
    ChunkStream s(c.data, 2);
    std::vector<std::uint8_t> buf(8);
    Status st = ReadFull(s, buf);
    ASSERT_FALSE(st.ok()) << c.data;
    EXPECT_EQ(st.error().text(), c.error);
  }
}

TEST(ReadFull, StopsOnAStreamThatGivesNothing) {
  // Each empty chunk is one Read with n = 0, no eof and no error. The chunk after them would fill
  // the buffer, so a ReadFull that tolerated a 101st try would succeed and fail this test.
  std::vector<testing::Chunk> chunks(100, testing::Chunk(""));
  chunks.emplace_back(std::string(8, 'x'), true);
  testing::ScriptedStream s(chunks);
  std::vector<std::uint8_t> buf(8);
  Status st = ReadFull(s, buf);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(),
            "quorvane: read made no progress: the stream returned no bytes 100 times in a row");
}

TEST(SystemRandom, FillsBuffers) {
  std::vector<std::uint8_t> a(32), b(32);
  ASSERT_TRUE(ReadFull(SystemRandom(), a).ok());
  ASSERT_TRUE(ReadFull(SystemRandom(), b).ok());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The stream owns its file: it reads every byte as stored, and a move hands
// the open file on.
TEST(FileStream, OpensReadsAndHandsOnItsFile) {
  const testing::TempDir dir;
  // The explicit length of 16 keeps the embedded NUL, where a plain C string would stop. The mixed
  // line ends would show any text-mode translation.
  const std::string content("one\r\ntwo\n\r\0three", 16);
  const std::string path = dir.write("data", content);

  Result<FileStream> opened = FileStream::Open(path);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  FileStream file = std::move(*opened);
  EXPECT_EQ(file.Name(), path);
  std::string got;
  // Five bytes of room against 16 bytes of content force at least four reads, so the position has
  // to carry over between calls.
  std::vector<std::uint8_t> buf(5);
  for (;;) {
    ReadResult r = file.Read(buf);
    ASSERT_FALSE(r.error) << r.error->text();
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.eof) break;
  }
  EXPECT_EQ(got, content);
}

// A read into no room reads nothing and is not the end: the bytes are still
// there for the next read.
TEST(FileStream, AReadIntoNoRoomIsNotTheEnd) {
  const testing::TempDir dir;
  const std::string path = dir.write("data", "abc");
  Result<FileStream> file = FileStream::Open(path);
  ASSERT_TRUE(file.ok()) << file.error().text();
  ReadResult none = file->Read({});
  EXPECT_EQ(none.n, 0u);
  EXPECT_FALSE(none.eof);
  EXPECT_FALSE(none.error);
  std::vector<std::uint8_t> buf(8);
  ReadResult r = file->Read(buf);
  ASSERT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n)), "abc");
}

// Paths are UTF-8 on every system.
TEST(FileStream, OpensNamesOutsideAscii) {
  const testing::TempDir dir;
  for (const std::string name : {"gr\u00fc\u00dfe.txt", "\u65e5\u672c.txt"}) {
    const std::string path = dir.write(name, "contents of " + name);
    Result<FileStream> file = FileStream::Open(path);
    ASSERT_TRUE(file.ok()) << file.error().text();
    std::vector<std::uint8_t> buf(256);
    ReadResult r = file->Read(buf);
    ASSERT_FALSE(r.error) << r.error->text();
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n)),
              "contents of " + name);
    // The error names a missing file as it was given.
    const std::string missing = dir.path + "/x" + name;
    Result<FileStream> none = FileStream::Open(missing);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "open " + missing + ": " + testing::noSuchFileText());
  }
}

TEST(FileStream, ReportsWhatCannotBeOpenedOrRead) {
  const testing::TempDir dir;
  const std::string missing = dir.path + "/missing";
  Result<FileStream> none = FileStream::Open(missing);
  ASSERT_FALSE(none.ok());
  // The code is ENOENT on every system, while the text after the path is the system's own and
  // differs by platform.
  EXPECT_EQ(none.error().code(), ENOENT);
  EXPECT_EQ(none.error().text(), "open " + missing + ": " + testing::noSuchFileText());
#if !defined(_WIN32)
  // A directory opens on POSIX systems, and then fails to read.
  Result<FileStream> directory = FileStream::Open(dir.path);
  ASSERT_TRUE(directory.ok()) << directory.error().text();
  std::vector<std::uint8_t> buf(16);
  ReadResult r = directory->Read(buf);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "read " + dir.path + ": " + std::strerror(EISDIR));
#endif
}

}  // namespace
}  // namespace quorvane
