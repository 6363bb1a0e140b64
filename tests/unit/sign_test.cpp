/*
 * Checks that a message signed from memory, from a file or through a Reader gives the same
 * signature text, and that verification accepts it only for the matching key, message, trusted
 * comment and kind. The tests script a stream, let a Reader hash the bytes as it hands them out,
 * and sign or verify with the digest gathered so far, which makes the order of reading, signing
 * and verifying part of what is tested. Parsed signatures are edited one field at a time and
 * rendered again to find out which fields are covered. Later tests put signers of their own behind
 * the Signer interface, to record the bytes they are asked to sign, to refuse, or to return a
 * spoilt signature. Whole texts can be compared for equality because Ed25519 signing is
 * deterministic.
 */
#include "quorvane/sign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "blake2b.hpp"
#include "quorvane/signature.hpp"
#include "sign_internal.hpp"
#include "test_files.hpp"
#include "test_keys.hpp"

namespace quorvane {
namespace {

using testing::bytesOf;
using testing::Chunk;
using testing::ScriptedStream;

// The tab sits inside the trusted comment, so each test using this constant also shows that a tab
// is allowed in a comment, while CR and LF are refused.
const char kTrusted[] = "timestamp:0\tfilename:abc";

// Signs message the way the sign command does: stream it through a Reader.
std::string signStream(const Signer& key, const std::string& message,
                       std::string_view trusted = kTrusted, std::string_view untrusted = "u") {
  ScriptedStream source({Chunk(message, true)});
  // The Reader must be drained before it signs: it signs the digest of what it has handed out, so
  // an undrained one would sign the digest of an empty message.
  std::unique_ptr<Reader> r = NewReader(source);
  EXPECT_EQ(testing::drain(*r), message);
  return r->SignWithComments(key, trusted, untrusted).value();
}

// Draining does two jobs here: it feeds the whole message into the digest, and it lets the Reader
// see the end of its stream, without which Verify answers false. The drained bytes are not
// compared, as signStream does that.
bool verifyStream(const PublicKey& key, const std::string& message, std::string_view text) {
  ScriptedStream source({Chunk(message, true)});
  std::unique_ptr<Reader> r = NewReader(source);
  testing::drain(*r);
  return r->Verify(key, text);
}

// Takes the path without a Reader: the library has the whole message and picks by the signature's
// kind whether to hash it first. Together with verifyStream this covers both ways a caller can
// verify.
bool verifyWhole(const PublicKey& key, std::string_view message, std::string_view text) {
  return Verify(key, bytesOf(message), text);
}

Signature parse(std::string_view text) {
  Signature s;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so cannot
  // be used in a function that returns one. A text that fails to parse marks the test failed, and
  // the caller goes on with whatever s holds.
  EXPECT_TRUE(s.UnmarshalText(text).ok());
  return s;
}

// Writes an edited Signature back to text without signing again. Both Ed25519 signatures keep
// their old bytes, so a changed field shows whether they cover it.
std::string render(const Signature& s) { return s.MarshalText().value(); }

TEST(Sign, KnownAnswers) {
  // The expected bytes below are constants rather than values computed by the library, so an error
  // shared by signing and verifying, which a round trip would let through, still shows here.
  const KeyPair pair = testing::rfcKeyPair();
  // Legacy: the Ed25519 signature of the message itself.
  Signature legacy = parse(sign(pair.privateKey, {}, "", "", false));
  EXPECT_EQ(legacy.Algorithm, AlgorithmLegacy);
  EXPECT_EQ(std::vector<std::uint8_t>(legacy.Signature.begin(), legacy.Signature.end()),
            testing::fromHex(testing::kRfcEmptySignature));

  // Prehashed: over BLAKE2b-512("abc"), the comment signature over that
  // signature followed by the trusted comment.
  Signature s = parse(signStream(pair.privateKey, "abc"));
  EXPECT_EQ(s.Algorithm, AlgorithmPrehashed);
  EXPECT_EQ(s.KeyID, testing::kRfcKeyId);
  EXPECT_EQ(s.TrustedComment, kTrusted);
  EXPECT_EQ(s.UntrustedComment, "u");
  EXPECT_EQ(std::vector<std::uint8_t>(s.Signature.begin(), s.Signature.end()),
            testing::fromHex("bfca12678e0fcfe58a4289696a7bd159806a4ba27e66a7310890fc3d12e3235b"
                             "c290a56701d00b9bc8befda34acc3c6aae577202320d9fd23e6c26ee0c8fdf07"));
  // This signature's input is the 64 bytes of s.Signature followed directly by the 24 bytes of
  // kTrusted, 88 bytes in all. A separator, or the other order, would change these bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(s.CommentSignature.begin(), s.CommentSignature.end()),
            testing::fromHex("e2f5b7c37584821bc63eb4d41d48eb887f89673478614aaea0be9ce2c006779a"
                             "dab859bc913a59741e80be757a69fed98be543e06daec9f1b095edf79e9a3705"));
}

TEST(Sign, StreamSignatureVerifiesBothWays) {
  // The sizes matter: an empty message must still be hashed and signed, and 100000 bytes are there
  // to take more than one pass through a buffered read. The empty trusted comment shows that a
  // comment signature is made and checked even when there is no comment to cover.
  const KeyPair pair = testing::keyPairFromByte(1);
  for (const std::string& message :
       {std::string(), std::string("abc"), std::string(100000, '\xA7')}) {
    for (const char* trusted : {"", kTrusted}) {
      const std::string text = signStream(pair.privateKey, message, trusted);
      EXPECT_TRUE(verifyStream(pair.publicKey, message, text)) << message.size();
      // The library Verify hashes the whole message itself for "ED".
      EXPECT_TRUE(verifyWhole(pair.publicKey, message, text)) << message.size();
      // One byte appended is enough to change the digest, so both paths must refuse. This also
      // guards against a verifier that looks only at the key ID and the comment signature, which
      // are both still right here.
      EXPECT_FALSE(verifyWhole(pair.publicKey, message + "x", text));
      EXPECT_FALSE(verifyStream(pair.publicKey, message + "x", text));
    }
  }
}

// A message in memory is signed as the same bytes streamed through a Reader
// are: the same text (signing is deterministic), over the digest, with both
// comments as given, and the same refusals.
TEST(Sign, BufferSignatureIsTheStreamsSignature) {
  const KeyPair pair = testing::keyPairFromByte(5);
  for (const std::string& message :
       {std::string(), std::string("abc"), std::string(300000, '\x5C') + "end"}) {
    SCOPED_TRACE(message.size());
    // This call gets the message as a span and signStream gets it as a stream; the equality below
    // holds only if both hash the same bytes and lay out the text alike. The largest message is
    // 300003 bytes, and its distinct tail "end" would expose a hash that stops early.
    Result<std::string> text = SignWithComments(pair.privateKey, bytesOf(message), kTrusted, "u");
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, signStream(pair.privateKey, message, kTrusted, "u"));
    const Signature s = parse(*text);
    EXPECT_EQ(s.Algorithm, AlgorithmPrehashed);
    EXPECT_EQ(s.TrustedComment, kTrusted);
    EXPECT_EQ(s.UntrustedComment, "u");
    EXPECT_TRUE(verifyWhole(pair.publicKey, message, *text));
    EXPECT_TRUE(verifyStream(pair.publicKey, message, *text));
    EXPECT_FALSE(verifyWhole(pair.publicKey, message + "x", *text));
  }
  // LF is tried in the trusted comment and CR in the untrusted one. Either would break the
  // signature text, which keeps each comment on a line of its own.
  const std::string m = "m";
  Result<std::string> refused = SignWithComments(pair.privateKey, bytesOf(m), "a\nb", "u");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "quorvane: trusted comment must be a single line");
  refused = SignWithComments(pair.privateKey, bytesOf(m), "t", "a\rb");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "quorvane: untrusted comment must be a single line");
}

TEST(Sign, LegacySignatureVerifiesOnlyOverWholeMessage) {
  const KeyPair pair = testing::keyPairFromByte(2);
  const std::string message = "legacy message";
  const std::string text = sign(pair.privateKey, bytesOf(message), kTrusted, "u", false);
  // Skips the untrusted comment line to reach the base64 line. Its first two bytes are the tag:
  // 'E' 'd' is 0x45 0x64, whose first twelve bits 010001 010110 encode as "RW". The prehashed tag
  // "ED" would start with "RU" instead.
  EXPECT_TRUE(text.substr(text.find('\n') + 1).starts_with("RW"));
  EXPECT_TRUE(verifyWhole(pair.publicKey, message, text));
  // A Reader tests "Ed" against the digest, which is not what was signed.
  EXPECT_FALSE(verifyStream(pair.publicKey, message, text));
  // Passed a digest claimed prehashed, an "Ed" signature is still tested against those bytes.
  const Digest512 digest = blake2b512(bytesOf(message)).value();
  // The last argument, false, says the bytes are not a prehash, so the digest is signed as if it
  // were the message and tagged legacy. verify accepts it when given the same digest, while
  // verifyWhole, which tests a legacy signature against the message itself, does not.
  const std::string overDigest = sign(pair.privateKey, digest, kTrusted, "u", false);
  EXPECT_TRUE(verify(pair.publicKey, digest, overDigest, true));
  EXPECT_FALSE(verifyWhole(pair.publicKey, message, overDigest));
}

TEST(Verify, RejectsTamperedOrForeignSignatures) {
  const KeyPair pair = testing::keyPairFromByte(3);
  const KeyPair other = testing::keyPairFromByte(4);
  const std::string message = "the message";
  const std::string text = signStream(pair.privateKey, message);
  // Shows that the untouched text verifies before any damage is done. Without this, the refusals
  // below could pass for some unrelated reason.
  ASSERT_TRUE(verifyWhole(pair.publicKey, message, text));

  // Every byte of the trusted comment is covered.
  for (std::size_t i = 0; i < std::string_view(kTrusted).size(); ++i) {
    // Parsed anew on each pass, so exactly one byte differs from the signed comment. Flipping the
    // low bit makes no line break out of these characters (the tab 0x09 becomes 0x08), so the text
    // keeps its lines and the refusal comes from the comment signature.
    Signature s = parse(text);
    s.TrustedComment[i] ^= 0x01;
    EXPECT_FALSE(verifyWhole(pair.publicKey, message, render(s))) << i;
  }
  {
    Signature s = parse(text);
    s.TrustedComment += "!";
    EXPECT_FALSE(verifyWhole(pair.publicKey, message, render(s)));
  }
  // The untrusted comment is covered by nothing.
  {
    Signature s = parse(text);
    s.UntrustedComment = "changed by anyone";
    EXPECT_TRUE(verifyWhole(pair.publicKey, message, render(s)));
    EXPECT_TRUE(verifyStream(pair.publicKey, message, render(s)));
  }
  // Another key: turned away at the key ID, and at Ed25519 when the ID is forged.
  EXPECT_FALSE(verifyWhole(other.publicKey, message, text));
  {
    // Signer's ID with another pair's key bytes: the ID comparison passes and the Ed25519 check
    // has to refuse. The edit to s.KeyID below does the reverse, leaving the key alone and
    // rewriting the ID in the signature to match it.
    const PublicKey forged(pair.publicKey.ID(), other.publicKey.Bytes());
    EXPECT_FALSE(verifyWhole(forged, message, text));
    Signature s = parse(text);
    s.KeyID = other.publicKey.ID();
    EXPECT_FALSE(verifyWhole(other.publicKey, message, render(s)));
  }
  // Either Ed25519 signature damaged.
  for (int which = 0; which < 2; ++which) {
    // Pass 0 spoils the signature over the message's digest, pass 1 the one over the comment. Each
    // must be refused while the other is intact, so neither check can stand in for the other.
    Signature s = parse(text);
    (which == 0 ? s.Signature : s.CommentSignature)[10] ^= 0x40;
    EXPECT_FALSE(verifyWhole(pair.publicKey, message, render(s))) << which;
    EXPECT_FALSE(verifyStream(pair.publicKey, message, render(s))) << which;
  }
  // A text that does not parse.
  EXPECT_FALSE(verifyWhole(pair.publicKey, message, text.substr(0, 50)));
  EXPECT_FALSE(verifyStream(pair.publicKey, message, ""));
}

TEST(Verify, KeyThatIsNoCurvePointAnswersFalse) {
  const KeyPair pair = testing::keyPairFromByte(5);
  const std::string message = "m";
  const std::string text = signStream(pair.privateKey, message);
  // Find a y coordinate with no matching x on the curve.
  std::array<std::uint8_t, 32> point = pair.publicKey.Bytes();
  // The array starts as a real key, which is a valid point, so the body runs at least once.
  // Ed25519 stores y with its low byte first, so point[0] = y tries the values 2, 3, 4 and so on,
  // and the loop ends at the first one libsodium turns down.
  for (std::uint8_t y = 2; crypto_core_ed25519_is_valid_point(point.data()); ++y) {
    point.fill(0);
    point[0] = y;
  }
  // Keeps the signer's key ID, so the refusal cannot come from an ID mismatch. A key that is no
  // usable point must give false from both paths, not an error or a crash.
  const PublicKey bad(pair.publicKey.ID(), point);
  EXPECT_FALSE(verifyWhole(bad, message, text));
  EXPECT_FALSE(verifyStream(bad, message, text));
}

TEST(Reader, HashesExactlyTheBytesHandedOut) {
  const KeyPair pair = testing::keyPairFromByte(6);
  const Error failure("read f: Input/output error");
  // The third chunk carries bytes and an error at once, the case a read loop most easily gets
  // wrong by dropping the bytes. The empty second chunk is neither an end nor an error, so n == 0
  // must not be taken for the end.
  ScriptedStream source({Chunk("ab"), Chunk(""), Chunk("cd", false, failure)});
  std::unique_ptr<Reader> r = NewReader(source);

  std::array<std::uint8_t, 16> buf;
  ReadResult first = r->Read(buf);
  EXPECT_EQ(first.n, 2u);
  EXPECT_FALSE(first.eof);
  EXPECT_FALSE(first.error);
  ReadResult empty = r->Read(buf);
  EXPECT_EQ(empty.n, 0u);
  // Bytes that come with an error are passed on, and hashed, all the same.
  ReadResult failed = r->Read(buf);
  EXPECT_EQ(failed.n, 2u);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(*failed.error, failure);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "cd");

  // Signing is still possible after the failure, and the text verifies over "abcd": the bytes of
  // the first and third chunks, with nothing added for the empty one.
  const std::string text = r->SignWithComments(pair.privateKey, kTrusted, "u").value();
  EXPECT_TRUE(verifyWhole(pair.publicKey, "abcd", text));
  // The stream failed instead of ending: the Reader vouches for nothing.
  EXPECT_FALSE(r->Verify(pair.publicKey, text));
}

TEST(Reader, DigestCanBeTakenRepeatedlyWhileReading) {
  const KeyPair pair = testing::keyPairFromByte(7);
  ScriptedStream source({Chunk("first "), Chunk("second", true)});
  std::unique_ptr<Reader> r = NewReader(source);
  // The buffer is exactly as long as "first ", so one read takes the first chunk and leaves the
  // second for later.
  std::array<std::uint8_t, 6> buf;
  ASSERT_EQ(r->Read(buf).n, 6u);

  const std::string early = r->SignWithComments(pair.privateKey, kTrusted, "u").value();
  // Asking twice must give the same text. If taking the digest finished the running hash for good,
  // this second call or the reads after it would give something else.
  EXPECT_EQ(r->SignWithComments(pair.privateKey, kTrusted, "u").value(), early);
  // Signed as far as read, but not verified before the end.
  EXPECT_FALSE(r->Verify(pair.publicKey, early));
  EXPECT_TRUE(verifyWhole(pair.publicKey, "first ", early));

  // Reading goes on after the digest; the next one covers everything.
  EXPECT_EQ(testing::drain(*r), "second");
  const std::string full = r->SignWithComments(pair.privateKey, kTrusted, "u").value();
  EXPECT_NE(full, early);
  // The Reader has now reached its end, so this refusal has another cause than the one above: the
  // digest covers "first second", and the early signature covers only "first ".
  EXPECT_FALSE(r->Verify(pair.publicKey, early));
  EXPECT_TRUE(r->Verify(pair.publicKey, full));
  EXPECT_TRUE(verifyWhole(pair.publicKey, "first second", full));
}

// A Reader vouches only for a whole message: until its stream has reported
// the end, nothing verifies, even the digest of what was read so far.
TEST(Reader, VerifiesOnlyAfterTheEndOfItsStream) {
  const KeyPair pair = testing::keyPairFromByte(8);
  const std::string text = signStream(pair.privateKey, "whole");
  const Error failure("read f: Input/output error");
  struct {
    const char* name;
    std::vector<Chunk> chunks;
    // How many reads to make before asking, not how many chunks there are. In the third row one
    // read delivers all of "whole", so the digest already matches the signature, yet the end chunk
    // is unread and the answer must be false.
    std::size_t reads;
    bool want;
  } cases[] = {
      {"ended with the last bytes", {Chunk("whole", true)}, 1, true},
      {"ended by an empty read", {Chunk("whole"), Chunk("", true)}, 2, true},
      {"end not yet reported", {Chunk("whole"), Chunk("", true)}, 1, false},
      {"failed after the bytes", {Chunk("whole"), Chunk("", false, failure)}, 2, false},
      {"bytes and end with an error", {Chunk("whole", true, failure)}, 1, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedStream source(k.chunks);
    std::unique_ptr<Reader> r = NewReader(source);
    std::array<std::uint8_t, 16> buf;
    // The results are dropped on purpose; only what the Reader remembers of its end or failure
    // counts. The last row reports the end and an error in the same read, and the error must win.
    for (std::size_t i = 0; i < k.reads; ++i) r->Read(buf);
    EXPECT_EQ(r->Verify(pair.publicKey, text), k.want);
  }
}

TEST(Reader, SignWithCommentsRefusesLineBreaks) {
  const KeyPair pair = testing::keyPairFromByte(9);
  const std::string trustedError = "quorvane: trusted comment must be a single line";
  const std::string untrustedError = "quorvane: untrusted comment must be a single line";
  struct {
    // The row with both comments bad expects the trusted comment's error, which fixes the order of
    // the two checks. Tabs and spaces are fine, and a CR is refused at the start or the end of a
    // comment as well as in the middle.
    std::string trusted, untrusted, want;  // want: the error, "" for a signature
  } cases[] = {
      {"tab\tand spaces", "fine", ""},        {"a\nb", "fine", trustedError},
      {"ends in CR\r", "fine", trustedError}, {"\r\n", "a\nb", trustedError},
      {"fine", "a\nb", untrustedError},       {"fine", "\rleading CR", untrustedError},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.trusted + " / " + k.untrusted);
    ScriptedStream source({Chunk("m", true)});
    std::unique_ptr<Reader> r = NewReader(source);
    testing::drain(*r);
    Result<std::string> text = r->SignWithComments(pair.privateKey, k.trusted, k.untrusted);
    if (k.want.empty()) {
      ASSERT_TRUE(text.ok()) << text.error().text();
      EXPECT_TRUE(verifyWhole(pair.publicKey, "m", *text));
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().text(), k.want);
    }
  }
}

// A signature text must fit what SignatureFromFile reads back: at the cap it is made and read
// back, one byte over it is refused before anything is read or signed.
TEST(Sign, RefusesCommentsTooLongToReadBack) {
  const testing::TempDir dir;
  const KeyPair pair = testing::keyPairFromByte(9);
  const std::string path = dir.write("m", "m");
  const std::string tooLong =
      "quorvane: the comments are too long: a signature text holds at most 1048576 bytes";
  const std::string untrusted = "u";
  // signatureTextSize with an empty trusted comment gives the size of everything else in the text,
  // so the remainder is the longest trusted comment that fits. Each 't' adds one byte, so fits
  // gives exactly MaxTextSize and fits + 1 exceeds it by one.
  const std::size_t fits = MaxTextSize - signatureTextSize("", untrusted);
  struct {
    const char* name;
    std::string trusted;
    bool made;
  } cases[] = {
      {"at the cap", std::string(fits, 't'), true},
      {"one byte over", std::string(fits + 1, 't'), false},
      {"two MiB", std::string(std::size_t{2} << 20, 't'), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedStream source({Chunk("m", true)});
    std::unique_ptr<Reader> r = NewReader(source);
    testing::drain(*r);
    // Both results are made before the body runs for the first time, so the Reader has to be
    // drained above. The list keeps them alive for the length of the loop.
    for (const Result<std::string>& text :
         {r->SignWithComments(pair.privateKey, k.trusted, untrusted),
          SignFile(pair.privateKey, path, k.trusted, untrusted)}) {
      if (!k.made) {
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().text(), tooLong);
        continue;
      }
      ASSERT_TRUE(text.ok()) << text.error().text();
      EXPECT_EQ(text->size(), MaxTextSize);
      const std::string sigPath = dir.write("m.quorvan", *text);
      // Reads the text back through the size-limited file reader, which is the purpose of the cap:
      // whatever signing hands out, SignatureFromFile must be able to load.
      Result<Signature> back = SignatureFromFile(sigPath);
      ASSERT_TRUE(back.ok()) << back.error().text();
      EXPECT_TRUE(VerifyFile(pair.publicKey, path, *back).ok());
    }
  }
  // Nothing is read for a refused comment: a file that is not there is not the complaint.
  Result<std::string> missing =
      SignFile(pair.privateKey, dir.path + "/missing", std::string(fits + 1, 't'), untrusted);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), tooLong);
}

// A stream that keeps giving nothing, without its end or an error, stops every read loop of
// the library with an error after 100 such reads in a row; a slow stream that gives bytes
// now and then goes on.
TEST(Reader, StopsOnAStreamThatNeverEnds) {
  const std::string stuck =
      "quorvane: read made no progress: the stream returned no bytes 100 times in a row";
  // Makes n chunks with no bytes, no end and no error, each of which costs the reader one read
  // without progress.
  auto empties = [](std::size_t n) { return std::vector<Chunk>(n, Chunk("")); };
  // Takes a by value so that it can append to its own copy and return it, which lets calls nest
  // into longer scripts.
  auto then = [](std::vector<Chunk> a, const std::vector<Chunk>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const KeyPair pair = testing::keyPairFromByte(12);
  // Both signatures cover "ab", the bytes that each script delivers in total, so the rows that do
  // not fail also verify.
  const std::string prehashed = signStream(pair.privateKey, "ab");
  const std::string legacy = sign(pair.privateKey, bytesOf("ab"), "t", "u", false);
  struct {
    const char* name;
    std::vector<Chunk> chunks;
    // Counted through the Reader. In the second row 99 + 1 + 99 + 1 makes 200 reads with 198 of
    // them empty, but the byte in the middle restarts the count. In the last row the byte takes
    // read 1, and the hundredth empty read in a row is read 101.
    std::size_t reads;  // until the end or the error
    bool fails;
  } cases[] = {
      {"99 empty reads, then the bytes", then(empties(99), {Chunk("ab", true)}), 100, false},
      {"runs of 99 apart",
       then(then(empties(99), {Chunk("a")}), then(empties(99), {Chunk("b", true)})), 200, false},
      {"100 empty reads", then(empties(100), {Chunk("ab", true)}), 100, true},
      {"after some bytes", then({Chunk("a")}, then(empties(100), {Chunk("b", true)})), 101, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedStream source(k.chunks);
    std::unique_ptr<Reader> r = NewReader(source);
    std::array<std::uint8_t, 16> buf;
    std::size_t reads = 0;
    ReadResult last;
    do {
      last = r->Read(buf);
      ++reads;
    } while (!last.eof && !last.error && reads < 1000);
    EXPECT_EQ(reads, k.reads);
    EXPECT_EQ(last.error ? last.error->text() : "", k.fails ? stuck : "");
    // In the failing rows the stream stopped with an error before its end, so the Reader must
    // refuse even though the signature itself is good.
    EXPECT_EQ(r->Verify(pair.publicKey, prehashed), !k.fails);

    // Both kinds are tried because they need different things from the stream: a prehashed
    // signature needs the digest, a legacy one the message's own bytes. Each read loop has to
    // apply the limit. For the rows that succeed, the error text is expected to be empty.
    for (const std::string& text : {prehashed, legacy}) {
      ScriptedStream again(k.chunks);
      Result<Verified> v = VerifyStream(pair.publicKey, again, parse(text));
      EXPECT_EQ(v.error().text(), k.fails ? stuck : "");
    }
  }
  // An empty buffer gets nothing back by right.
  ScriptedStream source({Chunk("ab", true)});
  std::unique_ptr<Reader> r = NewReader(source);
  // 200 reads are twice the limit, and none may report an error: a read into an empty buffer can
  // only return nothing, so it must not count as a lack of progress.
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(r->Read({}).error.has_value());
}

// The calls on a parsed signature give the kind and the trusted comment they
// verified, or say why not; Accept::PrehashedOnly shuts out relabelling.
TEST(VerifySignature, GivesWhatItVerifiedOrWhyNot) {
  const KeyPair pair = testing::keyPairFromByte(10);
  const KeyPair other = testing::keyPairFromByte(11);
  const std::string message = "the file";
  const Signature prehashed = parse(signStream(pair.privateKey, message, "new"));
  const Signature legacy = parse(sign(pair.privateKey, bytesOf(message), "old", "u", false));
  // The attack: the tag is not signed, so a prehashed signature relabelled
  // "Ed" is a legacy signature of the 64-byte digest.
  Signature relabelled = prehashed;
  // Only the tag changes. The signature bytes still cover the 64-byte digest, so under the legacy
  // rule they fit a message consisting of just those 64 bytes, which digestFile holds. The comment
  // signature does not cover the tag and stays valid, so the rows with AnyKind verify and report
  // "new".
  relabelled.Algorithm = AlgorithmLegacy;
  const Digest512 digest = blake2b512(bytesOf(message)).value();
  const std::string digestFile(digest.begin(), digest.end());
  Signature tampered = prehashed;
  tampered.TrustedComment = "changed";
  Signature unknown = prehashed;
  unknown.Algorithm = 0;

  const std::string failed = "quorvane: signature verification failed";
  const std::string legacyFound = "quorvane: legacy (non-prehashed) signature found";
  // Selects the entry point for a row: the whole message in memory, a stream read by the library,
  // or a Reader the test drains first. The same signature may fare differently: the legacy one
  // verifies by the first two, but the Reader has only the digest and fails it.
  enum Via { Whole, Streamed, ThroughReader };
  struct {
    const char* name;
    Via via;
    // Refers to one of the local signatures above, which outlive the table.
    const Signature& sig;
    std::string message;
    Accept accept;
    std::uint16_t wantAlgorithm;  // 0: an error is expected
    std::string want;             // the trusted comment, or the error
  } cases[] = {
      {"prehashed, whole", Whole, prehashed, message, Accept::AnyKind, AlgorithmPrehashed, "new"},
      {"prehashed, streamed", Streamed, prehashed, message, Accept::PrehashedOnly,
       AlgorithmPrehashed, "new"},
      {"prehashed, reader", ThroughReader, prehashed, message, Accept::PrehashedOnly,
       AlgorithmPrehashed, "new"},
      {"legacy, whole", Whole, legacy, message, Accept::AnyKind, AlgorithmLegacy, "old"},
      {"legacy, streamed", Streamed, legacy, message, Accept::AnyKind, AlgorithmLegacy, "old"},
      {"legacy, reader (tests the digest)", ThroughReader, legacy, message, Accept::AnyKind, 0,
       failed},
      {"legacy refused, whole", Whole, legacy, message, Accept::PrehashedOnly, 0, legacyFound},
      {"legacy refused, streamed", Streamed, legacy, message, Accept::PrehashedOnly, 0,
       legacyFound},
      {"relabelled, over the digest file", Whole, relabelled, digestFile, Accept::AnyKind,
       AlgorithmLegacy, "new"},
      {"relabelled, streamed", Streamed, relabelled, digestFile, Accept::AnyKind, AlgorithmLegacy,
       "new"},
      {"relabelled refused, whole", Whole, relabelled, digestFile, Accept::PrehashedOnly, 0,
       legacyFound},
      {"relabelled refused, streamed", Streamed, relabelled, digestFile, Accept::PrehashedOnly, 0,
       legacyFound},
      {"another file", Streamed, prehashed, message + "!", Accept::AnyKind, 0, failed},
      {"trusted comment changed", ThroughReader, tampered, message, Accept::AnyKind, 0, failed},
      {"no known kind", Streamed, unknown, message, Accept::AnyKind, 0,
       "quorvane: invalid signature algorithm 0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Starts as an error, so a row that matched none of the branches below would fail with "not
    // run" instead of passing unnoticed.
    Result<Verified> got = Error("not run");
    ScriptedStream source({Chunk(k.message, true)});
    if (k.via == Whole) got = VerifySignature(pair.publicKey, bytesOf(k.message), k.sig, k.accept);
    if (k.via == Streamed) got = VerifyStream(pair.publicKey, source, k.sig, k.accept);
    if (k.via == ThroughReader) {
      std::unique_ptr<Reader> r = NewReader(source);
      testing::drain(*r);
      got = r->VerifySignature(pair.publicKey, k.sig, k.accept);
    }
    if (k.wantAlgorithm != 0) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got->Algorithm, k.wantAlgorithm);
      EXPECT_EQ(got->TrustedComment, k.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), k.want);
    }
  }

  // A foreign key, a stream that fails, and a Reader not at the end.
  Result<Verified> foreign = VerifySignature(other.publicKey, bytesOf(message), prehashed);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().text(), "quorvane: key IDs do not match");
  const Error failure("read f: Input/output error");
  // The stream's own error must come out unchanged for both kinds. Reporting a failed verification
  // instead would blame the signature for what was a read error.
  for (const Signature* sig : {&prehashed, &legacy}) {
    ScriptedStream broken({Chunk("the", false, failure)});
    Result<Verified> got = VerifyStream(pair.publicKey, broken, *sig);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), failure);
  }
  // The end comes in a chunk of its own, so a single read yields the whole message and still
  // leaves the Reader short of its end.
  ScriptedStream unfinished({Chunk(message), Chunk("", true)});
  std::unique_ptr<Reader> r = NewReader(unfinished);
  std::array<std::uint8_t, 64> buf;
  ASSERT_EQ(r->Read(buf).n, message.size());
  Result<Verified> early = r->VerifySignature(pair.publicKey, prehashed);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().text(), "quorvane: the message was not read to its end");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A trailing separator is dropped before the last element is taken, so "dir/report.txt/" gives
// "report.txt". An empty path gives ".", and a path of nothing but a root gives its separator. On
// Windows the drive or the host and share are set aside first, so "C:" leaves nothing and gives
// ".".
TEST(DefaultTrustedComment, NamesTheLastElement) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
    {"report.txt", "report.txt"},
    {"dir/sub/report.txt", "report.txt"},
    {"dir/report.txt/", "report.txt"},
    {"", "."},
#if defined(_WIN32)
    {"dir\\sub\\report.txt", "report.txt"},
    {"C:report.txt", "report.txt"},
    {"C:\\dir/report.txt", "report.txt"},
    {"C:", "."},
    {"C:\\", "\\"},
    {"\\\\host\\share", "\\"},
#else
    {"dir\\report.txt", "dir\\report.txt"},  // a backslash is part of a POSIX name
    {"/", "/"},
#endif
  };
  for (const Case& c : cases) {
    // The time is passed in rather than read from a clock, which fixes the whole string: the first
    // row must give "timestamp:1700000000", a tab and "filename:report.txt".
    EXPECT_EQ(DefaultTrustedComment(c.path, 1700000000),
              std::string("timestamp:1700000000\tfilename:") + c.name)
        << c.path;
  }
}

// A file signed in one call verifies in one call; the default comments are
// filled in, the given ones kept.
TEST(SignFile, SignsAFileThatVerifyFileAccepts) {
  const testing::TempDir dir;
  const KeyPair pair = testing::keyPairFromByte(11);
  // Carriage returns, line feeds and a NUL: the file is read byte for byte.
  const std::string path = dir.write("report.txt", std::string("a\r\nb\n\r\0c", 9));

  // SignFile puts the current time into the default comment, so the test notes the clock on both
  // sides of the call and accepts each whole second in between. If the call starts at 99.9 and
  // ends at 100.1, the seconds 99 and 100 both pass; comparing with a single reading would fail
  // now and then.
  const auto before = std::chrono::system_clock::now();
  Result<std::string> text = SignFile(pair.privateKey, path);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(text.ok()) << text.error().text();
  const Signature sig = parse(*text);
  EXPECT_EQ(sig.Algorithm, AlgorithmPrehashed);
  EXPECT_EQ(sig.UntrustedComment, DefaultUntrustedComment);
  const auto seconds = [](auto t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  bool madeThen = false;
  for (auto t = seconds(before); t <= seconds(after); ++t) {
    madeThen = madeThen || sig.TrustedComment == DefaultTrustedComment(path, t);
  }
  EXPECT_TRUE(madeThen) << sig.TrustedComment;
  // The same signature as streaming the bytes through a Reader.
  EXPECT_TRUE(verifyStream(pair.publicKey, std::string("a\r\nb\n\r\0c", 9), *text));

  Result<Verified> v = VerifyFile(pair.publicKey, path, sig, Accept::PrehashedOnly);
  ASSERT_TRUE(v.ok()) << v.error().text();
  EXPECT_EQ(v->Algorithm, AlgorithmPrehashed);
  EXPECT_EQ(v->TrustedComment, sig.TrustedComment);

  Result<std::string> given = SignFile(pair.privateKey, path, "trusted", "untrusted");
  ASSERT_TRUE(given.ok()) << given.error().text();
  EXPECT_EQ(parse(*given).TrustedComment, "trusted");
  EXPECT_EQ(parse(*given).UntrustedComment, "untrusted");
}

TEST(SignFile, ReportsFailures) {
  const testing::TempDir dir;
  const KeyPair pair = testing::keyPairFromByte(12);
  const std::string path = dir.write("f", "contents");
  const std::string missing = dir.path + "/missing";
  struct Case {
    const char* name;
    // Compared as a prefix of the actual error. For a missing file the text goes on with the
    // system's own wording, which differs between platforms; the rows for bad comments spell out
    // the full message.
    std::string path, trusted, untrusted, error;
  } cases[] = {
      {"missing file", missing, "", "", "open " + missing + ": "},
      {"trusted comment on two lines", path, "a\nb", "",
       "quorvane: trusted comment must be a single line"},
      {"untrusted comment with CR", path, "", "a\rb",
       "quorvane: untrusted comment must be a single line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = SignFile(pair.privateKey, c.path, c.trusted, c.untrusted);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text().substr(0, c.error.size()), c.error);
  }
  Result<std::string> missed = SignFile(pair.privateKey, missing);
  // The system's error number must survive alongside the text, so that a caller can recognise a
  // missing file without parsing the message.
  EXPECT_EQ(missed.error().code(), ENOENT);
}

TEST(VerifyFile, ChecksBothKindsAndReportsWhy) {
  const testing::TempDir dir;
  const KeyPair pair = testing::keyPairFromByte(13);
  const KeyPair other = testing::keyPairFromByte(14);
  const std::string message = "release contents\n";
  const std::string path = dir.write("release", message);
  const std::string tampered = dir.write("tampered", message + "x");
  const std::string missing = dir.path + "/missing";
  const Signature prehashed = parse(SignFile(pair.privateKey, path, "new").value());
  // SignFile makes prehashed signatures, so the legacy one comes from the internal sign, with
  // false for its prehashed argument. The different comments "new" and "old" let the rows tell
  // which signature was reported.
  const Signature legacy = parse(sign(pair.privateKey, bytesOf(message), "old", "u", false));

  struct Case {
    const char* name;
    const PublicKey& key;
    std::string path;
    const Signature& sig;
    Accept accept;
    // The ID mismatch has a message of its own, while a changed file gives the general
    // verification failure for either kind. The missing file is reported as an open error, not as
    // a bad signature.
    std::string error;  // empty: verifies
  } cases[] = {
      {"prehashed", pair.publicKey, path, prehashed, Accept::AnyKind, ""},
      {"legacy", pair.publicKey, path, legacy, Accept::AnyKind, ""},
      {"legacy refused", pair.publicKey, path, legacy, Accept::PrehashedOnly,
       "quorvane: legacy (non-prehashed) signature found"},
      {"tampered, prehashed", pair.publicKey, tampered, prehashed, Accept::AnyKind,
       "quorvane: signature verification failed"},
      {"tampered, legacy", pair.publicKey, tampered, legacy, Accept::AnyKind,
       "quorvane: signature verification failed"},
      {"other key", other.publicKey, path, prehashed, Accept::AnyKind,
       "quorvane: key IDs do not match"},
      {"missing file", pair.publicKey, missing, prehashed, Accept::AnyKind,
       "open " + missing + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Verified> v = VerifyFile(c.key, c.path, c.sig, c.accept);
    if (c.error.empty()) {
      ASSERT_TRUE(v.ok()) << v.error().text();
      EXPECT_EQ(v->Algorithm, c.sig.Algorithm);
      EXPECT_EQ(v->TrustedComment, c.sig.TrustedComment);
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().text().substr(0, c.error.size()), c.error);
    }
  }
}

// A key held elsewhere, as a token holds it: it signs through the Signer
// interface alone and records what it was asked to sign.
class RecordingSigner final : public Signer {
 public:
  // Keeps a reference to the key, so the key must outlive the signer.
  explicit RecordingSigner(const PrivateKey& key, bool refuse = false)
      : key_(key), refuse_(refuse) {}
  std::uint64_t ID() const noexcept override { return key_.ID(); }
  PublicKey Public() const override { return key_.Public(); }
  Result<std::array<std::uint8_t, 64>> SignMessage(
      std::span<const std::uint8_t> message) const override {
    // Recorded before the refusal is considered, so a request that is turned down is listed too.
    asked.emplace_back(message.begin(), message.end());
    if (refuse_) return Error("quorvane: token release was removed");
    std::array<std::uint8_t, 64> sig{};
    // The null pointer says the signature's length is not wanted: a detached Ed25519 signature is
    // always 64 bytes, the size of sig. The key passed is libsodium's 64-byte secret key form.
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), key_.Bytes().data());
    return sig;
  }
  // Mutable because SignMessage is const in the interface, yet each call has to add its message
  // here, in call order.
  mutable std::vector<std::vector<std::uint8_t>> asked;

 private:
  const PrivateKey& key_;
  bool refuse_;
};

TEST(Signer, AnotherSignerGivesTheFileKeysBytesAndIsAskedForDigestThenComment) {
  const testing::TempDir dir;
  const KeyPair pair = testing::keyPairFromByte(23);
  const std::string message = "release tarball bytes";
  const std::string path = dir.write("release.tar", message);

  RecordingSigner other(pair.privateKey);
  const std::string byKey = signStream(pair.privateKey, message);
  const std::string byOther = signStream(other, message);
  // The signer hands over no key, so equal texts show that signing needs nothing beyond ID, Public
  // and SignMessage.
  EXPECT_EQ(byOther, byKey);
  EXPECT_EQ(SignFile(other, path, kTrusted, "u").value(),
            SignFile(pair.privateKey, path, kTrusted, "u").value());

  // The first signature covers the 64-byte digest, the second that signature and the comment.
  ASSERT_GE(other.asked.size(), 2u);
  const Digest512 digest = blake2b512(bytesOf(message)).value();
  // Indexes 0 and 1 belong to the signStream call, which ran first; SignFile has added its
  // requests behind them. That is why the size check above asks for at least two, not exactly two.
  EXPECT_EQ(other.asked[0], std::vector<std::uint8_t>(digest.begin(), digest.end()));
  const Signature sig = parse(byOther);
  // Built with an explicit length because signature bytes may include NUL, which would end a plain
  // C string early.
  std::string comment(reinterpret_cast<const char*>(sig.Signature.data()), sig.Signature.size());
  comment += kTrusted;
  EXPECT_EQ(std::string(other.asked[1].begin(), other.asked[1].end()), comment);
  EXPECT_EQ(sig.KeyID, pair.privateKey.ID());
  EXPECT_TRUE(verifyStream(pair.publicKey, message, byOther));
}

TEST(Signer, ASignersFailureIsTheSigningsError) {
  const testing::TempDir dir;
  const KeyPair pair = testing::keyPairFromByte(24);
  const std::string path = dir.write("f", "x");
  RecordingSigner removed(pair.privateKey, /*refuse=*/true);

  ScriptedStream source({Chunk("x", true)});
  std::unique_ptr<Reader> r = NewReader(source);
  testing::drain(*r);
  // Each way of signing must pass the signer's message on word for word, so the user learns that
  // the token was removed, not merely that signing failed.
  for (const Result<std::string>& text :
       {r->SignWithComments(removed, "t", "u"), SignFile(removed, path, "t", "u")}) {
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text(), "quorvane: token release was removed");
  }
}

// A signer that faults: one bit of one of its signatures flipped, or a
// public key that is not its secret key's pair (a stale object on a token).
class FaultySigner final : public Signer {
 public:
  FaultySigner(const PrivateKey& key, int flipped, const PublicKey& shown)
      : key_(key), flipped_(flipped), shown_(shown) {}
  // The ID comes from the real key even when shown_ holds another one, so the mismatch can only be
  // found by checking a signature against Public().
  std::uint64_t ID() const noexcept override { return key_.ID(); }
  PublicKey Public() const override { return shown_; }
  Result<std::array<std::uint8_t, 64>> SignMessage(
      std::span<const std::uint8_t> message) const override {
    std::array<std::uint8_t, 64> sig = key_.SignMessage(message).value();
    // Calls count from 0, in the order the recording test establishes: 0 is the digest's
    // signature, 1 the comment's. A flipped_ of -1 matches no call here. The counter never
    // restarts, so one object can spoil only a single signing.
    if (calls_++ == flipped_) sig[17] ^= 0x04;
    return sig;
  }

 private:
  const PrivateKey& key_;
  int flipped_;  // which call's signature to spoil; -1 for none
  PublicKey shown_;
  mutable int calls_ = 0;
};

TEST(Signer, ASignatureThatDoesNotVerifyUnderThePublicKeyIsNeverGivenOut) {
  const testing::TempDir dir;
  const KeyPair pair = testing::keyPairFromByte(25);
  const KeyPair other = testing::keyPairFromByte(26);
  const std::string path = dir.write("f", "release bytes");
  // The right key ID over another pair's key bytes, so comparing IDs would not notice that the two
  // do not belong together.
  const PublicKey stale(pair.publicKey.ID(), other.publicKey.Bytes());
  const struct {
    const char* name;
    int flipped;
    PublicKey shown;
  } rows[] = {
      {"signature of the digest spoilt", 0, pair.publicKey},
      {"comment signature spoilt", 1, pair.publicKey},
      {"public key of another pair", -1, stale},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int way = 0; way < 2; ++way) {
      // A new signer for each way, since the call counter must begin at 0 for row.flipped to hit
      // the intended signature.
      FaultySigner faulty(pair.privateKey, row.flipped, row.shown);
      Result<std::string> text = Error("not signed");
      if (way == 0) {
        ScriptedStream source({Chunk("release bytes", true)});
        std::unique_ptr<Reader> r = NewReader(source);
        testing::drain(*r);
        text = r->SignWithComments(faulty, "t", "u");
      } else {
        text = SignFile(faulty, path, "t", "u");
      }
      ASSERT_FALSE(text.ok());
      // The signer itself reported success, so this error has to come from the library checking
      // the result against the signer's public key before returning any text. In the second row
      // the digest's signature is good, so the comment signature must be checked as well.
      EXPECT_EQ(text.error().kind(), ErrorKind::BadSignature);
      EXPECT_EQ(text.error().text(), UnverifiedSignature);
    }
  }
  // The same signer without a fault signs.
  FaultySigner sound(pair.privateKey, -1, pair.publicKey);
  // Shows that the refusals above come from the injected faults, and not from something else in
  // the way FaultySigner signs.
  EXPECT_TRUE(SignFile(sound, path, "t", "u").ok());
}

}  // namespace
}  // namespace quorvane
