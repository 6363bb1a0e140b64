#include "base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/secret.hpp"
#include "test_bytes.hpp"

namespace quorvane {
namespace {

using testing::bytesOf;

Result<std::string> decode(std::string_view in) {
  std::vector<std::uint8_t> out;
  Status st = base64DecodeInto(in, out);
  if (!st.ok()) return st.error();
  return std::string(out.begin(), out.end());
}

TEST(Base64, EncodesRfcVectors) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="},
                        Case{"foobar", "Zm9vYmFy"}, Case{"\xfb\xff", "+/8="}}) {
    EXPECT_EQ(base64Encode(bytesOf(c.in)), c.out) << c.in;
  }
}

TEST(Base64, RecordSizesRoundTrip) {
  // The sizes of the system's records and the padding each must end in.
  struct Case {
    std::size_t bytes;
    std::size_t chars;
    const char* tail;
  };
  for (const Case& c :
       {Case{42, 56, ""}, Case{158, 212, "="}, Case{74, 100, "="}, Case{64, 88, "=="}}) {
    std::vector<std::uint8_t> blob(c.bytes);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 37 + 5);
    std::string text = base64Encode(blob);
    ASSERT_EQ(text.size(), c.chars);
    EXPECT_EQ(base64EncodedLen(c.bytes), c.chars);
    std::string_view tail = c.tail;
    EXPECT_TRUE(text.ends_with(tail)) << text;
    if (tail.size() < 2) {
      EXPECT_NE(text[text.size() - tail.size() - 1], '=');
    }

    std::vector<std::uint8_t> back;
    ASSERT_TRUE(base64DecodeInto(text, back).ok());
    EXPECT_EQ(back, blob);
  }
}

TEST(Base64, DecodesAcceptedForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"\r\n\n\r", ""},
           Case{"Zm9vYmFy", "foobar"},
           Case{"Zm9v\r\nYmFy\n", "foobar"},
           Case{"Z\nm\r9\nv", "foo"},
           Case{"Zg==", "f"},
           Case{"Zg=\r\n=\n", "f"},  // line breaks between and after the padding
           Case{"Zm8=\r\n\r\n", "fo"},
           Case{"Zh==", "f"},  // non-canonical: leftover bits set
           Case{"Zm9=", "fo"},
       }) {
    Result<std::string> r = decode(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text();
    EXPECT_EQ(r.value(), c.out) << c.in;
  }
}

TEST(Base64, ReportsFaultOffsets) {
  struct Case {
    std::string in;
    std::size_t offset;
  };
  const Case cases[] = {
      // A byte outside the alphabet, line breaks excepted.
      {"Zm9v Ym", 4},
      {"Zm9v\tYmFy", 4},
      {"\xEF\xBB\xBFZm9v", 0},
      {"Zm9vYm-y", 6},
      {std::string("Zm\0v", 4), 2},
      // "=" first or second in its group.
      {"=Zm9", 0},
      {"Z=m9", 1},
      {"Zm9vZ===", 5},
      {"Zm9v\n=", 5},
      // ...also as the last thing in the text, after a group's one character:
      // no byte of such a group may be taken.
      {"Q=", 1},
      {"Zm9vQ=", 5},
      {"Zm9vQ=\r\n", 5},
      // Anything but line breaks after complete padding.
      {"Zg==x", 4},
      {"Zg==\r\nx", 6},
      {"Zg===", 4},
      {"Zm9=Zm9v", 4},
      {"Zg==Zg==", 4},
      // Input ends after a single "=" third in its group.
      {"Zg=", 3},
      {"Zg=\r\n", 5},
      // A single third-place "=" followed by something else: the byte before it.
      {"Zg=x", 2},
      {"Zg=\nx", 3},
      {"Zg=\r\nZm9v", 4},
      // Input ends inside a group: length minus the group's characters.
      {"Z", 0},
      {"Zm9vZ", 4},
      {"Zm9vZm9", 4},
      {"Zm9vZm\n", 5},
      {"Zm9vZm\n9", 5},
      // The first fault counts, also where the layout fails after it or
      // holds: a byte outside the alphabet comes first here.
      {"-===", 0},
      {"Zm9vZ-", 5},
      {"Z-==", 1},
      {"Zm9vYm9\xff", 7},
      {"Zm9v\xff\n", 4},
  };
  for (const Case& c : cases) {
    Result<std::string> r = decode(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().text(), "illegal base64 data at input byte " + std::to_string(c.offset))
        << c.in;
  }
}

// Into a buffer too small for the text, a bad text is still told as bad,
// at its first fault, as the whole-text verdict would tell it.
TEST(Base64, ABadTextIsToldBeforeTheBufferRunsOut) {
  const struct {
    std::string in;
    std::size_t room;
    std::string error;
  } cases[] = {
      {"Zm-v", 0, "illegal base64 data at input byte 2"},
      {"Zm9vZm-v", 4, "illegal base64 data at input byte 6"},
      {"-m9vZm9v", 3, "illegal base64 data at input byte 0"},
      {"Zm9vZm9v", 3, "base64: output buffer too small"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.room);
    Result<std::size_t> r = base64Decode(c.in, out);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().text(), c.error) << c.in;
  }
}

TEST(Base64, DecodesIntoWipingBufferCutToLength) {
  // The buffer is sized from the text with its line breaks, then cut to
  // the bytes decoded: callers compare that count with the record size.
  SecretBytes out;
  ASSERT_TRUE(base64DecodeInto(std::string_view("Zm9v\r\nYg==\r\n"), out).ok());
  EXPECT_EQ(AsText(out), "foob");

  std::vector<std::uint8_t> raw(base64DecodedMaxLen(8));
  Result<std::size_t> n = base64Decode("Zm9vYmE=", raw);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 5u);
}

}  // namespace
}  // namespace quorvane
