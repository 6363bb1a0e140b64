#include "bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quorvane {
namespace {

// The bytes 1, 2, 3, ... n.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i + 1);
  return v;
}

// A record of a u16, a u64 and three bytes (13 bytes), read from inputs
// around that length.
TEST(ByteReader, FinishedOnlyAtExactEnd) {
  struct Case {
    const char* what;
    std::size_t size;
    bool ok, finished;
  };
  const Case cases[] = {
      {"empty", 0, false, false},
      {"inside the first field", 1, false, false},
      {"one byte short", 12, false, false},
      {"exact", 13, true, true},
      {"one byte left over", 14, true, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> data = counting(c.size);
    ByteReader r(data);
    const std::uint16_t a = r.u16();
    const std::uint64_t b = r.u64();
    std::array<std::uint8_t, 3> tail{0xEE, 0xEE, 0xEE};
    r.copy(tail);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    EXPECT_EQ(r.finished(), c.finished) << c.what;
    if (c.ok) {
      // Little-endian, in field order.
      EXPECT_EQ(a, 0x0201) << c.what;
      EXPECT_EQ(b, 0x0A09080706050403u) << c.what;
      EXPECT_EQ(tail, (std::array<std::uint8_t, 3>{11, 12, 13})) << c.what;
    } else {
      // A field that does not fit is not taken in part.
      EXPECT_EQ(tail, (std::array<std::uint8_t, 3>{})) << c.what;
    }
  }
}

TEST(ByteReader, FailureIsSticky) {
  const std::vector<std::uint8_t> data = counting(4);
  ByteReader r(data);
  EXPECT_EQ(r.u64(), 0u);
  // Two bytes would still fit, but a reader that has failed reads nothing.
  EXPECT_EQ(r.u16(), 0u);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.finished());
}

// A u16, a u64 and two bytes (12 bytes) written into buffers around that size.
TEST(ByteBuilder, WritesOnlyWhatFits) {
  struct Case {
    std::size_t size;
    bool ok;
    std::size_t written;
  };
  const Case cases[] = {{12, true, 12}, {13, true, 12}, {11, false, 10}, {9, false, 2}};
  const std::vector<std::uint8_t> want = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                          0x07, 0x08, 0x09, 0x0A, 0xAA, 0xBB};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(c.size, 0xEE);
    ByteBuilder b(out);
    b.u16(0x0201).u64(0x0A09080706050403).bytes(std::array<std::uint8_t, 2>{0xAA, 0xBB});
    EXPECT_EQ(b.ok(), c.ok) << c.size;
    EXPECT_EQ(b.size(), c.written) << c.size;
    for (std::size_t i = 0; i < c.size; ++i) {
      // The fields that fitted, and nothing of the one that did not.
      EXPECT_EQ(out[i], i < c.written ? want[i] : 0xEE) << c.size << " at " << i;
    }
  }
}

TEST(ByteBuilder, FailureIsSticky) {
  std::vector<std::uint8_t> out(4, 0xEE);
  ByteBuilder b(out);
  b.u64(1).u16(0x0201);  // the u16 alone would fit
  EXPECT_FALSE(b.ok());
  EXPECT_EQ(out, std::vector<std::uint8_t>(4, 0xEE));
}

}  // namespace
}  // namespace quorvane
