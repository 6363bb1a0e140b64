/*
 * Runs utf8Length over a table of byte strings and expects the byte count of the character at the
 * start, or 0 where no valid, complete one stands there.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::cmd {
namespace {

// The edges of each length and each rule that makes a sequence invalid.
TEST(Utf8Length, ValidCharactersAndEveryWayToFail) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // Holds its own length, so the NUL row keeps both bytes; without the s suffix its literal
    // would convert to an empty string.
    std::string text;
    std::size_t want;
  };
  // Rows pair up around limits: ED 9F BF is U+D7FF and counts 3, while ED A0 80 would be U+D800, a
  // surrogate, and gives 0.
  const Case cases[] = {
      {"empty", "", 0},
      {"NUL", "\0x"s, 1},
      {"last ASCII", "\x7f", 1},
      {"first two-byte", "\xc2\x80", 2},
      {"last two-byte, then more", "\xdf\xbf\x61", 2},
      {"first three-byte", "\xe0\xa0\x80", 3},
      {"last before the surrogates", "\xed\x9f\xbf", 3},
      {"first after the surrogates", "\xee\x80\x80", 3},
      {"first four-byte", "\xf0\x90\x80\x80", 4},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", 4},
      {"stray continuation byte", "\x80", 0},
      {"overlong two-byte lead C0", "\xc0\x80", 0},
      {"overlong two-byte lead C1", "\xc1\xbf", 0},
      {"overlong three-byte", "\xe0\x9f\xbf", 0},
      {"surrogate", "\xed\xa0\x80", 0},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0},
      {"lead F5", "\xf5\x80\x80\x80", 0},
      {"cut short", "\xe2\x82", 0},
      {"second byte no continuation", "\xc3\x61", 0},
      {"third byte no continuation", "\xe2\x82\x61", 0},
      {"fourth byte no continuation", "\xf0\x9f\x98\x61", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8Length(c.text), c.want) << c.what;
}

}  // namespace
}  // namespace quorvane::cmd
