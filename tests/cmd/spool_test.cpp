// The copy -V -o keeps of the verified bytes: it must give back exactly what
// went in, in memory or through a temporary file, and leave no file behind.
#include "spool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "system.hpp"

namespace quorvane::cmd {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows cannot unlink an open file: it has a name until it is closed.
constexpr bool kNamelessWhileOpen = false;
constexpr int kNoDirectory = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr bool kNamelessWhileOpen = true;
constexpr int kNoDirectory = ENOENT;
#endif

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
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
    {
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
      if (kNamelessWhileOpen) {
        EXPECT_TRUE(dirEmpty()) << "the temporary file must have no name";
      }
    }
    EXPECT_TRUE(dirEmpty()) << "the temporary file must not outlive the spool";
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
  const std::string missing = joinPath(dir_, "missing");
  Spool spool({missing}, 4);
  ASSERT_TRUE(spool.Append(pattern(4)).ok()) << "within the limit nothing touches the disk";
  Status s = spool.Append(pattern(1));
  ASSERT_FALSE(s.ok());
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
      EXPECT_EQ(placed->index, dirs.front() == dir_ ? 0u : 1u);
      if (kNamelessWhileOpen) {
        EXPECT_TRUE(dirEmpty());
      }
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
      ASSERT_TRUE(rewind(file, "t").ok());
      std::uint8_t all[8] = {};
      got = readSome(file, all, "t");
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(all), *got), "abcde");
      placed->temp.file.close();
      EXPECT_TRUE(dirEmpty()) << "a closed temporary file is gone";
    }
  }
}

}  // namespace
}  // namespace quorvane::cmd
