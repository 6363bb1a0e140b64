/*
 * Covers trusted keys from their text form to the verdict on a signature. TrustedKeySet::Parse
 * turns lines into keys with optional dates and a revoked mark, Find picks one by key ID, and
 * Admits judges a trusted comment against that key's limits. The last tests run these together
 * through VerifyStream, VerifySignature and VerifyFile, and check which refusal comes first. Keys
 * are derived from a repeated fill byte, so a test can rebuild the same key wherever it needs it,
 * and no state is shared between tests.
 */
#include "quorvane/trusted_keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane/hex.hpp"
#include "test_files.hpp"
#include "test_keys.hpp"

namespace quorvane {
namespace {

using testing::bytesOf;
using testing::Chunk;
using testing::ScriptedStream;

constexpr std::int64_t kJune2026 = 1780272000;  // 2026-06-01T00:00:00Z

KeyPair pair(std::uint8_t fill) { return testing::keyPairFromByte(fill); }

std::string keyString(std::uint8_t fill) { return pair(fill).publicKey.String(); }

std::string comment(std::int64_t when, std::string_view name = "app.tar.gz") {
  return DefaultTrustedComment(name, when);
}

// Signs and then parses the resulting text, so the tests work with a signature that has been
// through its stored form. The parse is checked with EXPECT because ASSERT returns without a value
// and cannot be used in a function that returns one.
Signature signWith(std::uint8_t fill, std::string_view message, const std::string& trusted) {
  const std::string text =
      SignWithComments(pair(fill).privateKey, bytesOf(message), trusted, "u").value();
  Signature sig;
  EXPECT_TRUE(sig.UnmarshalText(text).ok());
  return sig;
}

TEST(TrustedKeySet, ParsesLinesCommentsAndOptions) {
  // The text mixes CRLF, LF and a last line with no line end, and separates fields by a tab, one
  // space or two, with indentation before a name. All of these must parse alike.
  const std::string text =
      "# release keys\r\n"
      "\n"
      "   # indented comment\n"
      "old\t" +
      keyString(1) +
      "  valid-before=2026-06-01\r\n"
      "new " +
      keyString(2) +
      " valid-after=2026-05-01T12:30:00Z\n"
      "  stolen " +
      keyString(3) + " revoked valid-after=2020-01-01";
  Result<TrustedKeySet> set = TrustedKeySet::Parse(text, "keys.txt");
  ASSERT_TRUE(set.ok()) << set.error().text();
  ASSERT_EQ(set->size(), 3u);
  EXPECT_EQ(set->Source(), "keys.txt");

  const TrustedKey& old = set->Keys()[0];
  EXPECT_EQ(old.Name, "old");
  EXPECT_EQ(old.Key, pair(1).publicKey);
  EXPECT_EQ(old.Line, 4u);
  EXPECT_FALSE(old.Revoked);
  // A date without a time means midnight UTC at the start of that day.
  EXPECT_EQ(old.ValidBefore, kJune2026);
  EXPECT_FALSE(old.ValidAfter.has_value());

  const TrustedKey& fresh = set->Keys()[1];
  // Going back 31 days from 1 June gives 1 May; 12 hours and 30 minutes more give the 12:30 in the
  // text.
  EXPECT_EQ(fresh.ValidAfter, kJune2026 - 31 * 86400 + 12 * 3600 + 30 * 60);
  EXPECT_FALSE(fresh.ValidBefore.has_value());
  EXPECT_EQ(fresh.Line, 5u);

  const TrustedKey& stolen = set->Keys()[2];
  EXPECT_TRUE(stolen.Revoked);
  EXPECT_EQ(stolen.Name, "stolen");

  for (std::uint8_t fill : {1, 2, 3}) {
    const TrustedKey* found = set->Find(pair(fill).publicKey.ID());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Key, pair(fill).publicKey);
  }
  EXPECT_EQ(set->Find(pair(4).publicKey.ID()), nullptr);
}

TEST(TrustedKeySet, EmptyAndCommentOnlyTextsHoldNoKeys) {
  // A text without keys is a valid, empty set and not an error, including a line of nothing but
  // blanks and a tab.
  for (const char* text : {"", "\n\n", "# nothing yet\r\n   \t \n"}) {
    Result<TrustedKeySet> set = TrustedKeySet::Parse(text);
    ASSERT_TRUE(set.ok()) << text;
    EXPECT_TRUE(set->empty());
  }
}

// Every fault fails the whole text, names the source and the line, and is
// MalformedInput.
TEST(TrustedKeySet, FaultsFailClosedNamingTheLine) {
  const std::string good = "good " + keyString(1) + "\n";
  const std::string key2 = keyString(2);
  // The same ID as key 1's with other key bytes: a second key under that ID.
  std::array<std::uint8_t, 32> other = pair(2).publicKey.Bytes();
  // Joins the ID of key 1 to the bytes of key 2. Since the ID is carried in the key string, two
  // different keys can claim the same one, and the set must refuse the second.
  const std::string forged = PublicKey(pair(1).publicKey.ID(), other).String();
  std::string wrongTag = key2;
  wrongTag[0] = 'S';  // "Ed" becomes "Id": still 42 bytes of base64
  struct Case {
    std::string line;  // comes after a good line and a comment: it is line 3
    std::string want;  // what the message says after "quorvane: keys.txt:3: "
  };
  // The key rows follow from the encoding: 42 bytes make 56 base64 characters without padding.
  // Cutting to 55 breaks the last group, adding "AAAA" gives three more bytes and so length 45,
  // and a "!" after 55 good characters is the bad byte at index 55. The date rows cover days that
  // do not exist, hour 24, second 60, lower-case letters and a missing zone.
  const std::vector<Case> cases = {
      {"k " + key2 + " expires=2026-01-01",
       "unknown option \"expires=2026-01-01\" (known: revoked, valid-after=DATE, "
       "valid-before=DATE)"},
      {"k " + key2 + " valid-before", "unknown option \"valid-before\""},
      {"k " + key2 + " Revoked", "unknown option \"Revoked\""},
      {"k " + key2 + " revoked=yes", "unknown option \"revoked=yes\""},
      {"k " + key2 + " # trailing words", "unknown option \"#\""},
      {"k " + key2 + " valid-before=2026-13-01", "bad date in \"valid-before=2026-13-01\""},
      {"k " + key2 + " valid-before=2025-02-29", "bad date in \"valid-before=2025-02-29\""},
      {"k " + key2 + " valid-after=2026-04-31", "bad date"},
      {"k " + key2 + " valid-after=2026-06-01T24:00:00Z", "bad date"},
      {"k " + key2 + " valid-after=2026-06-01T23:59:60Z", "bad date"},
      {"k " + key2 + " valid-after=2026-06-01T12:00:00", "bad date"},
      {"k " + key2 + " valid-after=2026-06-01t12:00:00Z", "bad date"},
      {"k " + key2 + " valid-after=2026-06-01T12:00:00z", "bad date"},
      {"k " + key2 + " valid-after=2026-06-01T12:00:00+", "bad date"},
      {"k " + key2 + " valid-after=2026-6-1", "bad date"},
      {"k " + key2 + " valid-after=1780272000", "bad date"},
      {"k " + key2 + " valid-after=", "bad date in \"valid-after=\""},
      {"k " + key2 + " valid-after=0000-01-01", "bad date"},
      {"k " + key2 + " valid-after=2026-01-01 valid-after=2026-02-01",
       "valid-after is given twice"},
      {"k " + key2 + " revoked revoked", "revoked is given twice"},
      {"k " + key2.substr(0, 55), "invalid public key"},
      {"k " + key2 + "AAAA", "invalid public key length 45"},
      {"k " + key2.substr(0, 55) + "!", "invalid public key: illegal base64 data at input byte 55"},
      {"k " + wrongTag, "invalid public key algorithm"},
      {"lonely", "the name \"lonely\" has no public key after it"},
      {"bell\x07 " + key2, "the name \"bell\\x07\" holds a character that is not printable ASCII"},
      {"caf\xC3\xA9 " + key2, "the name \"caf\\xC3\\xA9\" holds a character"},
      {"again " + keyString(1),
       "key ID " + UpperHex(pair(1).publicKey.ID()) + " is also on line 1"},
      {"twin " + forged,
       "key ID " + UpperHex(pair(1).publicKey.ID()) + " is also on line 1, with a different key"},
  };
  for (const Case& c : cases) {
    const std::string text = good + "# a comment\n" + c.line + "\nlater " + keyString(5) + "\n";
    Result<TrustedKeySet> set = TrustedKeySet::Parse(text, "keys.txt");
    ASSERT_FALSE(set.ok()) << c.line;
    EXPECT_EQ(set.error().kind(), ErrorKind::MalformedInput) << c.line;
    const std::string prefix = "quorvane: keys.txt:3: ";
    // Only the start of the message is compared, so a row may give just the part that matters to
    // it.
    EXPECT_EQ(set.error().text().substr(0, prefix.size() + c.want.size()), prefix + c.want)
        << set.error().text();
  }
}

TEST(TrustedKeySet, AShownPieceIsCutShort) {
  // The unknown option is 500 characters long, yet the message has to stay under 200 and mark the
  // cut with dots inside the closing quote.
  const std::string text = "k " + keyString(1) + " " + std::string(500, 'x');
  Result<TrustedKeySet> set = TrustedKeySet::Parse(text);
  ASSERT_FALSE(set.ok());
  EXPECT_LT(set.error().text().size(), 200u) << set.error().text();
  EXPECT_NE(set.error().text().find("xxx...\""), std::string::npos) << set.error().text();
}

TEST(TrustedKeysFromFile, NamesThePathInItsErrors) {
  testing::TempDir dir;
  const std::string path = dir.path + "/trusted-keys";
  {
    // The enclosing block closes the file, which flushes it, before TrustedKeysFromFile opens the
    // same path.
    std::ofstream out(path, std::ios::binary);
    out << "a " << keyString(1) << "\nb " << keyString(2) << " valid-befor=2026-01-01\n";
  }
  Result<TrustedKeySet> set = TrustedKeysFromFile(path);
  ASSERT_FALSE(set.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // path takes the place that the source name has in Parse.
  EXPECT_EQ(set.error().text().rfind("quorvane: " + path + ":2: unknown option", 0), 0u)
      << set.error().text();

  Result<TrustedKeySet> missing = TrustedKeysFromFile(dir.path + "/none");
  ASSERT_FALSE(missing.ok());
  // A file that cannot be opened is an Io error with the text of the failed open, unlike a fault
  // in its contents, which carries a line number.
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().text(), "open " + dir.path + "/none: " + testing::noSuchFileText());
}

TEST(UtcTime, ParsesAndFormats) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  // Each row is checked in both directions. They include the epoch, one second before it as -1, a
  // leap day, and the first and last seconds of the years 1 to 9999.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-06-01T00:00:00Z", kJune2026},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"1969-12-31T23:59:59Z", -1},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUtcTime(c.text), c.seconds) << c.text;
    EXPECT_EQ(FormatUtcTime(c.seconds), c.text) << c.seconds;
  }
  // Bare dates are kept out of the table because FormatUtcTime writes the full form, so they would
  // not come back as they went in.
  EXPECT_EQ(ParseUtcTime("2026-06-01"), kJune2026);
  // The year 2000 is a leap year because 400 divides it; 1900 is divisible by 100 but not by 400,
  // so its 29 February is refused.
  EXPECT_EQ(ParseUtcTime("2000-02-29"), 951782400);
  EXPECT_FALSE(ParseUtcTime("1900-02-29").has_value());
  EXPECT_FALSE(ParseUtcTime(" 2026-06-01").has_value());
  EXPECT_FALSE(ParseUtcTime("2026-06-01Z").has_value());
}

TEST(TrustedComment, TimestampAndFilenameOfTheDefaultForm) {
  struct Case {
    std::string comment;
    std::optional<std::int64_t> timestamp;
    std::optional<std::string> filename;
  };
  // A filename counts only after a valid timestamp and a tab, and runs to the end of the text,
  // further tabs included. An empty filename is a value of its own, distinct from none. The
  // largest signed 64-bit number is accepted; one more gives no timestamp instead of wrapping
  // round, and the filename is dropped with it.
  const std::vector<Case> cases = {
      {"timestamp:1780272000\tfilename:app-2.0.tar.gz", kJune2026, "app-2.0.tar.gz"},
      {"timestamp:0", 0, std::nullopt},
      {"timestamp:12\tfilename:", 12, ""},
      {"timestamp:12\tfilename:a\tb", 12, "a\tb"},
      {"timestamp:12\tsomething else", 12, std::nullopt},
      {"timestamp:9223372036854775807", 9223372036854775807, std::nullopt},
      {"timestamp:9223372036854775808\tfilename:a", std::nullopt, std::nullopt},
      {"timestamp:", std::nullopt, std::nullopt},
      {"timestamp:-5", std::nullopt, std::nullopt},
      {"timestamp:12abc\tfilename:a", std::nullopt, std::nullopt},
      {"timestamp: 12", std::nullopt, std::nullopt},
      {"Timestamp:12", std::nullopt, std::nullopt},
      {"release 2.0 timestamp:12", std::nullopt, std::nullopt},
      {"filename:app.tar.gz", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrustedCommentTimestamp(c.comment), c.timestamp) << c.comment;
    EXPECT_EQ(TrustedCommentFilename(c.comment), c.filename) << c.comment;
  }
}

TEST(TrustedKey, AdmitsByRevocationAndDates) {
  TrustedKey key;
  key.Name = "k";
  key.Key = pair(1).publicKey;
  const std::string label = "quorvane: key k (ID " + UpperHex(key.Key.ID()) + ")";

  // A key without dates or a revocation asks nothing of the comment, so even an undated one is
  // admitted.
  EXPECT_TRUE(key.Admits("no timestamp at all").ok());
  EXPECT_TRUE(key.Admits(comment(5)).ok());

  TrustedKey before = key;
  before.ValidBefore = kJune2026;
  // ValidBefore is exclusive: one second earlier passes, while the very second of the limit is
  // refused.
  EXPECT_TRUE(before.Admits(comment(kJune2026 - 1)).ok());
  Status late = before.Admits(comment(kJune2026));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind(), ErrorKind::OutsideValidity);
  EXPECT_EQ(late.error().text(),
            label +
                " vouches only for signatures dated before "
                "2026-06-01T00:00:00Z; this one is dated 2026-06-01T00:00:00Z");
  // With a date limit set, a comment without a timestamp is refused, since nothing shows on which
  // side of the limit it falls.
  Status undated = before.Admits("release 2.0");
  ASSERT_FALSE(undated.ok());
  EXPECT_EQ(undated.error().kind(), ErrorKind::OutsideValidity);
  EXPECT_EQ(undated.error().text(),
            label +
                " vouches only for dated signatures; this trusted comment carries no "
                "timestamp");

  TrustedKey after = key;
  after.ValidAfter = kJune2026;
  // ValidAfter is inclusive, the opposite of ValidBefore, so two keys that share one changeover
  // second leave neither a gap nor an overlap.
  EXPECT_TRUE(after.Admits(comment(kJune2026)).ok());
  Status early = after.Admits(comment(kJune2026 - 1));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().text(), label +
                                      " vouches only for signatures dated from "
                                      "2026-06-01T00:00:00Z on; this one is dated "
                                      "2026-05-31T23:59:59Z");
  EXPECT_FALSE(after.Admits("timestamp:x").ok());

  TrustedKey revoked = key;
  revoked.Revoked = true;
  // Revocation ignores the date in the comment. The signer writes that date, so whoever holds a
  // stolen key could choose an early one.
  for (const std::string& c : {comment(0), comment(kJune2026), std::string("undated")}) {
    Status st = revoked.Admits(c);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), ErrorKind::RevokedKey);
    EXPECT_EQ(st.error().text(), label + " is revoked");
  }
}

// A stream whose every read fails: a verification that reads it says so.
ScriptedStream unreadable() { return ScriptedStream({Chunk("", false, Error("read: boom", 5))}); }

TEST(VerifyAgainstSet, ChoosesTheKeyByIdAndSaysWhichVouched) {
  const std::string text = "old " + keyString(1) + " valid-before=2026-06-01\n" + "new " +
                           keyString(2) + " valid-after=2026-05-01\n" + "stolen " + keyString(3) +
                           " revoked\n" + "plain " + keyString(4) + "\n";
  const TrustedKeySet set = TrustedKeySet::Parse(text, "keys").value();
  const std::string message = "release contents";

  struct Case {
    const char* what;
    std::uint8_t signer;
    std::string trusted;
    std::string message;
    ErrorKind want;  // Other: verified
    // False where the key alone settles the matter, as for a revoked or unknown key. It decides
    // which error is expected further down, when the message cannot be read.
    bool readsMessage;
  };
  const std::string undated = "release 2.0";
  // The old key ends on 1 June and the new one starts on 1 May, so both vouch during May. Forty
  // days before 1 June is 22 April, which is too early for the new key. The back-dated row shows
  // that a date from 1970 does not help a revoked key.
  const std::vector<Case> cases = {
      {"old key before its end", 1, comment(kJune2026 - 1), message, ErrorKind::Other, true},
      {"old key after its end", 1, comment(kJune2026 + 1), message, ErrorKind::OutsideValidity,
       true},
      {"old key undated", 1, undated, message, ErrorKind::OutsideValidity, true},
      {"new key", 2, comment(kJune2026), message, ErrorKind::Other, true},
      {"new key before its start", 2, comment(kJune2026 - 40 * 86400), message,
       ErrorKind::OutsideValidity, true},
      {"revoked key, back-dated", 3, comment(1000), message, ErrorKind::RevokedKey, false},
      {"undated key, undated comment", 4, undated, message, ErrorKind::Other, true},
      {"unknown key", 5, comment(kJune2026), message, ErrorKind::UnknownKey, false},
      {"changed message", 2, comment(kJune2026), message + "!", ErrorKind::BadSignature, true},
  };
  for (const Case& c : cases) {
    // The signature is made over the original message, not c.message, so the "changed message" row
    // verifies other bytes than were signed.
    const Signature sig = signWith(c.signer, message, c.trusted);
    ScriptedStream stream({Chunk(c.message, true)});
    Result<TrustedVerified> got = VerifyStream(set, stream, sig);
    // The same signature goes through the in-memory path as well, and both ways must agree, down
    // to the whole error in the refusals below.
    Result<TrustedVerified> whole = VerifySignature(set, bytesOf(c.message), sig);
    if (c.want == ErrorKind::Other) {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text();
      ASSERT_TRUE(whole.ok()) << c.what;
      EXPECT_EQ(got->Key.Key, pair(c.signer).publicKey) << c.what;
      // The result carries the matching entry of the set, so a caller learns the name from the key
      // list and not merely that some key fitted.
      EXPECT_EQ(got->Key.Name, set.Find(pair(c.signer).publicKey.ID())->Name) << c.what;
      EXPECT_EQ(got->TrustedComment, c.trusted) << c.what;
      EXPECT_EQ(got->Timestamp, TrustedCommentTimestamp(c.trusted)) << c.what;
      EXPECT_EQ(got->Algorithm, AlgorithmPrehashed) << c.what;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().kind(), c.want) << c.what << ": " << got.error().text();
    EXPECT_EQ(whole.error(), got.error()) << c.what;
    // Refusals that need no message read none of it.
    ScriptedStream broken = unreadable();
    // If the verdict needs the message, the failing read surfaces as Io, which holds even for date
    // refusals. If it does not, the original refusal must come back, which proves that the stream
    // was left alone.
    Result<TrustedVerified> early = VerifyStream(set, broken, sig);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().kind(), c.readsMessage ? ErrorKind::Io : c.want) << c.what;
  }
  // Fill 5 is not in the set. The message names the set by its source, "keys", and gives the ID
  // taken from the signature.
  const Signature stranger = signWith(5, message, comment(0));
  EXPECT_EQ(VerifySignature(set, bytesOf(message), stranger).error().text(),
            "quorvane: no key in keys has key ID " + UpperHex(stranger.KeyID));
}

TEST(VerifyAgainstSet, FileAndKindRefusals) {
  const TrustedKeySet set = TrustedKeySet::Parse("k " + keyString(1)).value();
  testing::TempDir dir;
  const std::string path = dir.path + "/file";
  {
    std::ofstream out(path, std::ios::binary);
    out << "contents";
  }
  const Signature sig = signWith(1, "contents", comment(7));
  Result<TrustedVerified> got = VerifyFile(set, path, sig);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->Timestamp, 7);

  // Only the algorithm mark changes; the file, key and signature bytes stay as they were.
  // LegacyRefused instead of BadSignature shows that the Accept policy answers before the
  // signature is judged.
  Signature legacy = sig;
  legacy.Algorithm = AlgorithmLegacy;
  EXPECT_EQ(VerifyFile(set, path, legacy, Accept::PrehashedOnly).error().kind(),
            ErrorKind::LegacyRefused);
  // The key and signature fit here, so the missing file is the sole cause of the refusal and must
  // be reported as Io.
  EXPECT_EQ(VerifyFile(set, path + ".none", sig).error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace quorvane
