/*
 * Tests the four-line text form of a Signature: writing it with MarshalText, reading it with
 * UnmarshalText, and loading it from a file. The signature bytes are plain fill patterns, since
 * parsing looks at form and checks no cryptography. One helper fills a Signature for round trips;
 * others assemble a text from raw parts, so that a test can spoil a single line. The error tests
 * also fix the order in which the parser looks at things, and that a failed parse leaves the
 * object as it was.
 */
#include "quorvane/signature.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base64.hpp"
#include "test_files.hpp"

namespace quorvane {
namespace {

// The key ID has eight different bytes, so a wrong byte order would show. The two patterns run
// from 1 to 190 and from 255 down to 192; they share no value, so swapped signatures could not go
// unnoticed.
Signature sample(std::uint16_t algorithm, std::string untrusted, std::string trusted) {
  Signature s;
  s.Algorithm = algorithm;
  s.KeyID = 0x8877665544332211;
  s.UntrustedComment = std::move(untrusted);
  s.TrustedComment = std::move(trusted);
  for (std::size_t i = 0; i < 64; ++i) {
    s.Signature[i] = static_cast<std::uint8_t>(i * 3 + 1);
    s.CommentSignature[i] = static_cast<std::uint8_t>(255 - i);
  }
  return s;
}

void expectSame(const Signature& a, const Signature& b) {
  EXPECT_EQ(a.Algorithm, b.Algorithm);
  EXPECT_EQ(a.KeyID, b.KeyID);
  EXPECT_EQ(a.UntrustedComment, b.UntrustedComment);
  EXPECT_EQ(a.TrustedComment, b.TrustedComment);
  EXPECT_EQ(a.Signature, b.Signature);
  EXPECT_EQ(a.CommentSignature, b.CommentSignature);
}

// The four lines of a text from its parts: untrusted comment, blob, trusted
// comment and comment signature in base64, each line with an LF.
std::string lines(const std::string& u, const std::string& blob, const std::string& t,
                  const std::string& cs) {
  // Nothing is checked or escaped, so a test can pass a malformed blob or a part with extra line
  // breaks straight to the parser.
  return "untrusted comment: " + u + "\n" + blob + "\n" + "trusted comment: " + t + "\n" + cs +
         "\n";
}

// Puts the tag in front with its low byte first: 0x6465 becomes 0x65 0x64, "ed". The size must be
// at least 2. The default 74 is 2 bytes of tag, 8 of key ID and 64 of signature.
std::string blobLine(std::uint16_t tagBytes, std::size_t size = 74) {
  std::vector<std::uint8_t> blob(size, 0x11);
  blob[0] = static_cast<std::uint8_t>(tagBytes);
  blob[1] = static_cast<std::uint8_t>(tagBytes >> 8);
  return base64Encode(blob);
}

std::string commentSigLine(std::size_t size = 64) {
  return base64Encode(std::vector<std::uint8_t>(size, 0x22));
}

TEST(SignatureMarshal, RendersExactText) {
  // Key ID and signatures stay zero, so the base64 is nearly all 'A'. The tag bytes 0x45 0x44 and
  // a first zero give "RUQA". The 74-byte blob takes 100 characters and the 64-byte signature 88,
  // so the lines add up to 21 + 101 + 19 + 89 = 230 bytes.
  Signature s;
  s.Algorithm = AlgorithmPrehashed;
  s.UntrustedComment = "u";
  s.TrustedComment = "t";
  const std::string text = s.MarshalText().value();
  EXPECT_EQ(text, "untrusted comment: u\nRUQ" + std::string(96, 'A') + "=\ntrusted comment: t\n" +
                      std::string(86, 'A') + "==\n");
  EXPECT_EQ(text.size(), 230u);
  // With an empty comment the first line is 19 characters and an LF, so the blob starts at offset
  // 20.
  EXPECT_TRUE(sample(AlgorithmLegacy, "", "").MarshalText().value().substr(20).starts_with("RW"));
}

TEST(SignatureMarshal, RejectsUnknownAlgorithm) {
  for (std::uint16_t tag : {0, 1, 0x6465 /* "ed" */, 0xFFFF}) {
    Signature s = sample(tag, "u", "t");
    Result<std::string> r = s.MarshalText();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "quorvane: invalid signature algorithm " + std::to_string(tag));
  }
}

TEST(SignatureUnmarshal, RoundTrips) {
  // The last sample shows that a NUL and a CR inside a comment are kept. The "-" after the CR
  // matters, as a CR at the end of the line would be dropped.
  for (const Signature& s : {
           sample(AlgorithmPrehashed, "signature from quorvane secret key", "timestamp:1\tfile:x"),
           sample(AlgorithmLegacy, "", ""),
           sample(AlgorithmPrehashed, "trailing\rinside", std::string("nul\0byte\r-", 10)),
       }) {
    const std::string text = s.MarshalText().value();
    Signature back;
    ASSERT_TRUE(back.UnmarshalText(text).ok()) << text;
    expectSame(back, s);
    EXPECT_EQ(back.MarshalText().value(), text);
  }
}

TEST(SignatureUnmarshal, AcceptsLineBreakVariants) {
  const Signature s = sample(AlgorithmPrehashed, "u c", "t c");
  const std::string text = s.MarshalText().value();
  // Cuts out the second line: 74 bytes make 100 base64 characters, padding included.
  const std::string blob = text.substr(text.find('\n') + 1, 100);
  const std::string cs = base64Encode(s.CommentSignature);
  struct Case {
    std::string text;
    const char* untrusted;
    const char* trusted;
  };
  // Trailing CRs are stripped from comment lines however many there are, and the last LF may be
  // missing. The fourth line is all that follows the third LF, and base64 decoding skips CR and
  // LF, so extra line breaks at the end or a CR amid the blob do no harm.
  const Case cases[] = {
      {"untrusted comment: u c\r\n" + blob + "\r\ntrusted comment: t c\r\n" + cs + "\r\n", "u c",
       "t c"},
      {"untrusted comment: u c\r\r\n" + blob + "\ntrusted comment: t c\r\r\r\n" + cs, "u c",
       "t c"},
      {lines("u c", blob, "t c", cs) + "\r\n\n\r\n", "u c", "t c"},
      {lines("u c", blob.substr(0, 50) + "\r" + blob.substr(50), "t c", cs + "\r\n\r"), "u c",
       "t c"},
      {lines("", blob, "", cs), "", ""},
  };
  for (const Case& c : cases) {
    Signature back;
    Status st = back.UnmarshalText(c.text);
    ASSERT_TRUE(st.ok()) << c.text << st.error().text();
    EXPECT_EQ(back.UntrustedComment, c.untrusted);
    EXPECT_EQ(back.TrustedComment, c.trusted);
    EXPECT_EQ(back.Signature, s.Signature);
    EXPECT_EQ(back.CommentSignature, s.CommentSignature);
    EXPECT_EQ(back.KeyID, s.KeyID);
  }
}

TEST(SignatureUnmarshal, RejectsInOrderWithExactErrors) {
  const std::string ed = blobLine(AlgorithmPrehashed);
  const std::string cs = commentSigLine();
  const std::string lower = blobLine(0x6465);  // "ed"
  struct Case {
    std::string text;
    std::string error;
  };
  // The parser needs three LFs, then tests both prefixes, the blob, the comment signature and
  // finally the tag. Offsets in base64 errors count skipped line breaks too: 88 characters, then
  // an LF at 88, put the stray "x" at 89. Tag "ed" is 0x6465, reported as 25701.
  const Case cases[] = {
      {"", "quorvane: invalid signature"},
      {"untrusted comment: u\n" + ed + "\ntrusted comment: t", "quorvane: invalid signature"},
      {"untrusted comment: u\n" + ed + "\ntrusted comment: t\n",
       "quorvane: invalid comment signature length 0"},
      {lines("u", ed, "t", cs) + "x",
       "quorvane: invalid signature: illegal base64 data at input byte 89"},
      // Prefix tests: exact, case-sensitive, before any decoding.
      {"untrusted comment:u\n" + ed + "\ntrusted comment: t\n" + cs + "\n",
       "quorvane: invalid signature: invalid untrusted comment"},
      {" untrusted comment: u\n" + ed + "\ntrusted comment: t\n" + cs + "\n",
       "quorvane: invalid signature: invalid untrusted comment"},
      {"Untrusted comment: u\n!\nTrusted comment: t\n" + cs + "\n",
       "quorvane: invalid signature: invalid untrusted comment"},
      {"untrusted comment: u\n!\ntrusted comment:t\n" + cs + "\n",
       "quorvane: invalid signature: invalid trusted comment"},
      // Blob line.
      {lines("u", ed.substr(0, 10) + " " + ed.substr(10), "t", cs),
       "quorvane: invalid signature: illegal base64 data at input byte 10"},
      {lines("u", "", "t", cs), "quorvane: invalid signature length 0"},
      {lines("u", blobLine(AlgorithmPrehashed, 73), "t", cs), "quorvane: invalid signature length 73"},
      {lines("u", blobLine(AlgorithmPrehashed, 75), "t", cs), "quorvane: invalid signature length 75"},
      // The blob's length is tested before the fourth line is decoded.
      {lines("u", blobLine(AlgorithmPrehashed, 73), "t", "!"),
       "quorvane: invalid signature length 73"},
      // Comment signature line.
      {lines("u", ed, "t", cs.substr(0, 87)),  // ends after a single third-place "=" and LF
       "quorvane: invalid signature: illegal base64 data at input byte 88"},
      {lines("u", ed, "t", commentSigLine(65)), "quorvane: invalid comment signature length 65"},
      // The tag is tested last.
      {lines("u", lower, "t", commentSigLine(63)), "quorvane: invalid comment signature length 63"},
      {lines("u", lower, "t", cs), "quorvane: invalid signature: invalid algorithm 25701"},
      {lines("u", blobLine(0), "t", cs), "quorvane: invalid signature: invalid algorithm 0"},
  };
  for (const Case& c : cases) {
    // The object starts with recognisable contents, so the comparison at the end of the loop would
    // show a field written before the failure.
    Signature s = sample(AlgorithmLegacy, "keep", "me");
    Status st = s.UnmarshalText(c.text);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.error().text(), c.error) << c.text;
    expectSame(s, sample(AlgorithmLegacy, "keep", "me"));
  }
}

TEST(SignatureUnmarshal, CommentsWithLineBreaks) {
  struct Case {
    std::string untrusted;
    std::string trusted;
    bool parses;
    std::string parsedUntrusted;
    std::string parsedTrusted;
  };
  // MarshalText writes line breaks as they are. After "t\n" the fourth line begins with an LF,
  // which decoding skips, but the "x" of "t\nx" spoils the base64. A break in the untrusted
  // comment pushes the blob into third place, where the trusted prefix is missing.
  const Case cases[] = {
      // Trailing CRs and a final LF of the trusted comment are lost on the way back.
      {"u\r\r", "t\r", true, "u", "t"},
      {"u", "t\n", true, "u", "t"},
      {"u", "t\n\r\n", true, "u", "t"},
      {"u", "t\nx", false, "", ""},
      {"u\nv", "t", false, "", ""},
      {"u\n", "t", false, "", ""},
  };
  for (const Case& c : cases) {
    const std::string text = sample(AlgorithmPrehashed, c.untrusted, c.trusted).MarshalText().value();
    Signature back;
    Status st = back.UnmarshalText(text);
    ASSERT_EQ(st.ok(), c.parses) << text;
    if (c.parses) {
      EXPECT_EQ(back.UntrustedComment, c.parsedUntrusted);
      EXPECT_EQ(back.TrustedComment, c.parsedTrusted);
    }
  }
}

TEST(SignatureFromFile, ReadsAndReportsErrors) {
  // The leading colons are needed: inside quorvane a plain testing names the project's own
  // namespace, which has a TempDir too.
  const std::string dir = ::testing::TempDir();
  const Signature s = sample(AlgorithmPrehashed, "u", "t");
  const std::string good = dir + "quorvane_sig_good";
  // The temporary stream is closed at the end of the statement, so the text is on disk before it
  // is read. Binary mode keeps each LF as it is on Windows.
  std::ofstream(good, std::ios::binary) << s.MarshalText().value();
  Result<Signature> r = SignatureFromFile(good);
  ASSERT_TRUE(r.ok());
  expectSame(r.value(), s);

  const std::string bad = dir + "quorvane_sig_bad";
  std::ofstream(bad, std::ios::binary) << "untrusted comment: u\n";
  r = SignatureFromFile(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "quorvane: invalid signature");

  const std::string missing = dir + "quorvane_sig_missing";
  // The name is fixed, so a file left by an earlier run is removed first. Removing one that does
  // not exist is no error.
  std::filesystem::remove(missing);
  r = SignatureFromFile(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "open " + missing + ": " + testing::noSuchFileText());
}

}  // namespace
}  // namespace quorvane
