/*
 * Checks that UpperHex writes 64-bit values in upper-case hexadecimal without padding.
 */
#include "quorvane/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace quorvane {
namespace {

TEST(UpperHex, NoLeadingZerosAndEveryDigit) {
  struct Case {
    std::uint64_t v;
    const char* want;
  };
  // Zero still needs one digit, 171 is 10 * 16 + 11, hence AB, and the last two values fill all 16
  // digits.
  for (const Case& c : {Case{0, "0"}, Case{0xF, "F"}, Case{0x10, "10"}, Case{171, "AB"},
                        Case{0x0123456789ABCDEF, "123456789ABCDEF"},
                        Case{0xFEDCBA9876543210, "FEDCBA9876543210"},
                        Case{~std::uint64_t{0}, "FFFFFFFFFFFFFFFF"}}) {
    EXPECT_EQ(UpperHex(c.v), c.want) << c.want;
  }
}

}  // namespace
}  // namespace quorvane
