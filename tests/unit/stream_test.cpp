#include "quorvane/stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// Hands out a fixed byte string a few bytes per call, then ends.
class ChunkStream final : public Stream {
 public:
  ChunkStream(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  ReadResult Read(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min({buffer.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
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
  for (const Case& c : {Case{"", "EOF"}, Case{"abc", "unexpected EOF"}}) {
    ChunkStream s(c.data, 2);
    std::vector<std::uint8_t> buf(8);
    Status st = ReadFull(s, buf);
    ASSERT_FALSE(st.ok()) << c.data;
    EXPECT_EQ(st.error().text(), c.error);
  }
}

TEST(SystemRandom, FillsBuffers) {
  std::vector<std::uint8_t> a(32), b(32);
  ASSERT_TRUE(ReadFull(SystemRandom(), a).ok());
  ASSERT_TRUE(ReadFull(SystemRandom(), b).ok());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quorvane
