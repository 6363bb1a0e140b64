/*
 * Checks the text form of a public key both ways, and loading it from a file. One test builds the
 * expected blob by hand from the RFC key pair; the others take a sampleKey with an id of their
 * choice. Round trips compare ID and Bytes, while failures are matched against the exact error
 * text.
 */
#include "quorvane/public_key.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base64.hpp"
#include "test_files.hpp"
#include "test_keys.hpp"

namespace quorvane {
namespace {

using testing::rfcKeyPair;

const std::string kPrefix = "untrusted comment: quorvane public key: ";

PublicKey sampleKey(std::uint64_t id) {
  std::array<std::uint8_t, 32> bytes{};
  // The bytes fall from 200 to 169, so all 32 differ and a shifted or reordered copy shows up.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(200 - i);
  return {id, bytes};
}

std::string writeTemp(const std::string& name, const std::string& content) {
  std::string path = ::testing::TempDir() + "quorvane_pk_" + name;
  // The temporary stream is flushed and closed at the end of this statement, before a caller opens
  // the path.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(PublicKey, StringEncodesBlob) {
  PublicKey k = rfcKeyPair().publicKey;
  std::string s = k.String();
  // 2 tag bytes, 8 id bytes and 32 key bytes make 42, which base64 turns into 56 characters
  // without padding.
  ASSERT_EQ(s.size(), 56u);
  EXPECT_TRUE(s.starts_with("RW"));
  std::vector<std::uint8_t> blob;
  ASSERT_TRUE(base64DecodeInto(s, blob).ok());
  std::vector<std::uint8_t> want = {'E', 'd', 0x78, 0x49, 0xAC, 0x30, 0x49, 0x68, 0x0B, 0xE1};
  std::vector<std::uint8_t> pk = testing::fromHex(testing::kRfcPublic);
  want.insert(want.end(), pk.begin(), pk.end());
  EXPECT_EQ(blob, want);
}

TEST(PublicKey, MarshalTextWritesIdWithoutLeadingZeros) {
  struct Case {
    std::uint64_t id;
    const char* hex;
  };
  for (const Case& c : {Case{171, "AB"}, Case{0, "0"}, Case{~std::uint64_t{0}, "FFFFFFFFFFFFFFFF"},
                        Case{0x0102030405060708, "102030405060708"}}) {
    PublicKey k = sampleKey(c.id);
    std::string text = k.MarshalText().value();
    EXPECT_EQ(text, kPrefix + c.hex + "\n" + k.String());
    // 97 is the 40-character prefix, a newline and 56 base64 characters; id 171 adds two digits,
    // giving 99.
    EXPECT_EQ(text.size(), 97 + std::string_view(c.hex).size());

    PublicKey back;
    ASSERT_TRUE(back.UnmarshalText(text).ok()) << c.hex;
    EXPECT_EQ(back.ID(), c.id);
    EXPECT_EQ(back.Bytes(), k.Bytes());
  }
}

TEST(PublicKey, UnmarshalAcceptsLooseForms) {
  const PublicKey k = sampleKey(0xDEADBEEF);
  const std::string s = k.String();
  // Without a comment line only the first line counts. After one, the rest is decoded with line
  // breaks skipped, so a split blob still parses. The 123 in the last comment is ignored, as the
  // id comes from the blob.
  for (const std::string& text : {
           s,
           s + "\n",
           s + "\nsecond line of anything",
           "untrusted comment: whatever\n" + s,
           "untrusted comment: x\r\n" + s + "\r\n",
           kPrefix + "123\n" + s.substr(0, 20) + "\n" + s.substr(20) + "\n",
       }) {
    PublicKey back;
    ASSERT_TRUE(back.UnmarshalText(text).ok()) << text;
    EXPECT_EQ(back.ID(), k.ID());
    EXPECT_EQ(back.Bytes(), k.Bytes());
  }
}

TEST(PublicKey, UnmarshalRejectsWithExactErrors) {
  const std::string s = sampleKey(171).String();
  const std::string comment = kPrefix + "AB";
  // A blob tagged "ED" instead of "Ed".
  std::vector<std::uint8_t> blob;
  ASSERT_TRUE(base64DecodeInto(s, blob).ok());
  // The tag is reported as a number with its low byte first: 0x45, 0x44 reads as 0x4445, or 17477.
  blob[1] = 'D';
  const std::string badTag = base64Encode(blob);

  struct Case {
    std::string text;
    std::string error;
  };
  // A lone comment, or one with a capital U, is decoded as base64 itself and fails at the space at
  // offset 9. A leading newline leaves an empty first line, hence length 0. Two blobs after a
  // comment decode as one, 2 * 42 = 84 bytes.
  const Case cases[] = {
      {"", "quorvane: invalid public key length 0"},
      {"\n" + comment + "\n" + s, "quorvane: invalid public key length 0"},
      {comment, "quorvane: invalid public key: illegal base64 data at input byte 9"},
      {comment + "\n" + s + " ",
       "quorvane: invalid public key: illegal base64 data at input byte 56"},
      {comment + "\n" + s + "\n" + s, "quorvane: invalid public key length 84"},
      {comment + "\n" + s.substr(0, 52), "quorvane: invalid public key length 39"},
      {comment + "\n" + badTag, "quorvane: invalid public key algorithm 17477"},
      {"Untrusted comment: x\n" + s,
       "quorvane: invalid public key: illegal base64 data at input byte 9"},
  };
  for (const Case& c : cases) {
    PublicKey k = sampleKey(7);
    Status st = k.UnmarshalText(c.text);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.error().text(), c.error) << c.text;
    // The record keeps what it had.
    EXPECT_EQ(k.ID(), 7u);
    EXPECT_EQ(k.Bytes(), sampleKey(7).Bytes());
  }
}

TEST(PublicKeyFromFile, ReadsAndReportsErrors) {
  const PublicKey k = sampleKey(0xABCDEF);
  Result<PublicKey> ok = PublicKeyFromFile(writeTemp("good", k.MarshalText().value()));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->ID(), k.ID());
  EXPECT_EQ(ok->Bytes(), k.Bytes());

  Result<PublicKey> bad = PublicKeyFromFile(writeTemp("empty", ""));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "quorvane: invalid public key length 0");

  const std::string missing = ::testing::TempDir() + "quorvane_pk_missing";
  std::filesystem::remove(missing);
  Result<PublicKey> none = PublicKeyFromFile(missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "open " + missing + ": " + testing::noSuchFileText());

  Result<PublicKey> dir = PublicKeyFromFile(::testing::TempDir());
  ASSERT_FALSE(dir.ok());
#if defined(_WIN32)
  // Windows opens no directory as a file.
  EXPECT_EQ(dir.error().text(),
            "open " + ::testing::TempDir() + ": " + testing::systemText(ERROR_ACCESS_DENIED));
#else
  // Here a directory can be opened for reading, so the failure comes from the read and the message
  // names that step.
  EXPECT_EQ(dir.error().text(), "read " + ::testing::TempDir() + ": Is a directory");
#endif
}

}  // namespace
}  // namespace quorvane
