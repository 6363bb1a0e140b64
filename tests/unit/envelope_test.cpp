/*
 * Checks how a key text is split into comment line and base64 body, first on the trimming alone
 * and then through decodeKeyText, which decodes what the trimming leaves.
 */
#include "envelope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(TrimUntrustedComment, SelectsBody) {
  struct Case {
    const char* text;
    const char* body;
  };
  // A first line counts as a comment only with the exact lower-case prefix, its trailing space and
  // a line feed; all that follows is then body. Otherwise the body is just the first line.
  for (const Case& c : {
           Case{"untrusted comment: anything\nRWBODY", "RWBODY"},
           Case{"untrusted comment: x\r\nRW\r\nMORE\r\n", "RW\r\nMORE\r\n"},
           Case{"untrusted comment: \n", ""},
           Case{"RWBODY", "RWBODY"},
           Case{"RWBODY\n", "RWBODY"},
           Case{"RWBODY\nignored second line", "RWBODY"},
           Case{"\nuntrusted comment: x\nRWBODY", ""},
           Case{"untrusted comment: no line feed", "untrusted comment: no line feed"},
           Case{"Untrusted comment: x\nRWBODY", "Untrusted comment: x"},
           Case{"untrusted comment:x\nRWBODY", "untrusted comment:x"},
           Case{" untrusted comment: x\nRWBODY", " untrusted comment: x"},
           Case{"", ""},
       }) {
    EXPECT_EQ(trimUntrustedComment(c.text), c.body) << c.text;
  }
}

TEST(DecodeKeyText, DecodesBodyAndPassesDecoderErrorUnprefixed) {
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(decodeKeyText("untrusted comment: k\nZm9v\r\n", out).ok());
  EXPECT_EQ(std::string(out.begin(), out.end()), "foo");

  // Offsets count from the first byte of the body.
  Status st = decodeKeyText("untrusted comment: k\nZm9v!", out);
  ASSERT_FALSE(st.ok());
  // The '!' follows Z, m, 9 and v, so its offset is 4; counted over the whole text it would be 25.
  EXPECT_EQ(st.error().text(), "illegal base64 data at input byte 4");
}

}  // namespace
}  // namespace quorvane
