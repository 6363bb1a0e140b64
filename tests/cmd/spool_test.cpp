// The copy -V -o keeps of the verified bytes: it must give back exactly what
// went in, in memory or through a temporary file, and leave no file behind.
#include "spool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::cmd {
namespace {

namespace fs = std::filesystem;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quorvane-spool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool dirEmpty() const { return fs::is_empty(dir_); }

  std::string dir_;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
  return v;
}

std::vector<std::uint8_t> replayAll(Spool& spool) {
  std::vector<std::uint8_t> out;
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
    Spool spool({dir_}, kLimit);
    for (std::size_t at = 0; at < data.size(); at += c.chunk) {
      std::size_t n = std::min(c.chunk, data.size() - at);
      Status s = spool.Append(std::span(data).subspan(at, n));
      ASSERT_TRUE(s.ok()) << s.error().text();
    }
    EXPECT_EQ(spool.spilled(), c.spills);
    EXPECT_EQ(replayAll(spool), data);
    // A second replay starts over from the beginning.
    EXPECT_EQ(replayAll(spool), data);
    EXPECT_TRUE(dirEmpty()) << "the temporary file must have no name";
  }
}

TEST_F(SpoolTest, ReplayStopsAtTheFirstSinkFailure) {
  for (std::size_t total : {std::size_t{10}, std::size_t{3 * 1024 * 1024}}) {
    Spool spool({dir_}, 1024);
    ASSERT_TRUE(spool.Append(pattern(total)).ok());
    int calls = 0;
    Status s = spool.Replay([&calls](std::span<const std::uint8_t>) {
      ++calls;
      return Status{Error("write /dev/stdout: No space left on device")};
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "write /dev/stdout: No space left on device");
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(SpoolTest, UnwritableDirectoryIsReportedWhenTheLimitIsPassed) {
  const std::string missing = dir_ + "/missing";
  Spool spool({missing}, 4);
  ASSERT_TRUE(spool.Append(pattern(4)).ok()) << "within the limit nothing touches the disk";
  Status s = spool.Append(pattern(1));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "open " + missing + "/quorvane-XXXXXX: No such file or directory");
}

TEST_F(SpoolTest, TemporaryFilesHaveNoNameEitherWay) {
  const std::string missing = dir_ + "/missing";
  for (bool unnamed : {true, false}) {
    // A missing directory is passed over, wherever it stands in the list.
    for (const std::vector<std::string>& dirs :
         {std::vector<std::string>{missing, dir_}, std::vector<std::string>{dir_, missing}}) {
      SCOPED_TRACE(unnamed ? "O_TMPFILE" : "mkstemp and unlink");
      SCOPED_TRACE(dirs.front());
      Result<PlacedTemp> placed = openUnnamedTemp(dirs, unnamed);
      ASSERT_TRUE(placed.ok()) << placed.error().text();
      EXPECT_EQ(placed->index, dirs.front() == dir_ ? 0u : 1u);
      EXPECT_TRUE(dirEmpty());
      const int fd = placed->temp.file.native();
      ASSERT_EQ(::write(fd, "abc", 3), 3);
      char back[3] = {};
      ASSERT_EQ(::pread(fd, back, 3, 0), 3);
      EXPECT_EQ(std::string(back, 3), "abc");
    }
  }
}

}  // namespace
}  // namespace quorvane::cmd
