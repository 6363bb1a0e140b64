/*
 * Exercises unencrypted private keys from generation through their text form and back, along with
 * the test that tells an encrypted text from a plain one. Most cases start from one fixed key
 * pair: its text is decoded to a 158-byte blob, bytes are changed at known offsets, and the blob
 * is encoded again and handed to UnmarshalText or IsEncrypted. The offsets written out in the
 * tests therefore depend on the record layout and must change with it. Where reading fails, the
 * tests also require the target key to keep its old bytes.
 */
#include "quorvane/private_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base64.hpp"
#include "blake2b.hpp"
#include "bytes.hpp"
#include "encrypt.hpp"
#include "test_keys.hpp"

namespace quorvane {
namespace {

using testing::Chunk;
using testing::fromHex;
using testing::ScriptedStream;

// Unencrypted keys carry this line too, so it does not tell the two forms apart; the KDF tag does.
// The line feed belongs to it because bodyOf cuts by its length.
const std::string kComment = "untrusted comment: quorvane encrypted secret key\n";

std::vector<std::uint8_t> keyBytes(const PrivateKey& k) {
  return {k.Bytes().bytes.begin(), k.Bytes().bytes.end()};
}

// Drops kComment.size() characters without comparing them, so the text must begin with exactly
// that line.
std::vector<std::uint8_t> bodyOf(std::string_view text) {
  std::vector<std::uint8_t> blob;
  EXPECT_TRUE(base64DecodeInto(text.substr(kComment.size()), blob).ok());
  return blob;
}

std::string textOf(const std::vector<std::uint8_t>& blob) { return kComment + base64Encode(blob); }

// A valid unencrypted blob, to be bent by the error cases.
std::vector<std::uint8_t> validBlob() {
  return bodyOf(AsText(testing::rfcKeyPair().privateKey.MarshalText().value()));
}

TEST(GenerateKey, DerivesKeysAndIdFromSeed) {
  const std::vector<std::uint8_t> seed = fromHex(testing::kRfcSeed);
  const std::vector<std::uint8_t> pk = fromHex(testing::kRfcPublic);
  KeyPair a = testing::keyPairFromSeed(seed);
  KeyPair b = testing::keyPairFromSeed(seed);

  // The 64 secret key bytes are the 32-byte seed followed by the public key.
  std::vector<std::uint8_t> want = seed;
  want.insert(want.end(), pk.begin(), pk.end());
  EXPECT_EQ(keyBytes(a.privateKey), want);
  EXPECT_EQ(std::vector<std::uint8_t>(a.publicKey.Bytes().begin(), a.publicKey.Bytes().end()), pk);
  EXPECT_EQ(a.publicKey.ID(), testing::kRfcKeyId);
  // The key ID comes from the public key alone: the first eight bytes of its BLAKE2b-256 digest,
  // read as little-endian.
  EXPECT_EQ(a.publicKey.ID(), loadLE64(blake2b256(pk).data()));
  EXPECT_EQ(a.privateKey.ID(), a.publicKey.ID());

  EXPECT_EQ(b.publicKey.ID(), a.publicKey.ID());
  EXPECT_EQ(keyBytes(b.privateKey), keyBytes(a.privateKey));

  PublicKey pub = a.privateKey.Public();
  EXPECT_EQ(pub.ID(), a.publicKey.ID());
  EXPECT_EQ(pub.Bytes(), a.publicKey.Bytes());
}

TEST(GenerateKey, ReadsExactlyOneSeedFromSource) {
  // Seeds split over several reads are gathered; bytes past 32 are left.
  ScriptedStream split({Chunk(std::string(10, 'x')), Chunk(std::string(30, 'x'))});
  // The first chunk gives 10 bytes, so 22 of the next 30 complete the seed and 8 must still be
  // there to drain.
  Result<KeyPair> r = GenerateKey(split);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->publicKey.ID(), testing::keyPairFromByte('x').publicKey.ID());
  EXPECT_EQ(testing::drain(split), std::string(8, 'x'));
}

TEST(GenerateKey, PassesSourceErrors) {
  struct Case {
    std::vector<Chunk> chunks;
    std::string error;
  };
  // A source that ends before its first byte gives "EOF", one that ends after 31 of 32 bytes
  // "unexpected EOF". An error of the source itself comes through unchanged, even after some bytes
  // have arrived.
  const Case cases[] = {
      {{Chunk("", true)}, "EOF"},
      {{Chunk(std::string(31, 'r'), true)}, "unexpected EOF"},
      {{Chunk("abc", false, Error("read /dev/random: Input/output error"))},
       "read /dev/random: Input/output error"},
  };
  for (const Case& c : cases) {
    ScriptedStream source(c.chunks);
    Result<KeyPair> r = GenerateKey(source);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(PrivateKey, MarshalTextLayout) {
  const KeyPair pair = testing::rfcKeyPair();
  const SecretBytes text = pair.privateKey.MarshalText().value();
  // The comment line takes 49 characters and 158 bytes make 53 base64 groups of 4, so 49 + 212 =
  // 261. The last group holds only two bytes, hence the single '=' at the end.
  ASSERT_EQ(text.size(), 261u);
  EXPECT_TRUE(AsText(text).starts_with(kComment));
  EXPECT_EQ(text.back(), '=');

  const std::vector<std::uint8_t> blob = bodyOf(AsText(text));
  ASSERT_EQ(blob.size(), 158u);
  // The explicit length 6 keeps the two zero bytes of the KDF tag; without it the string would end
  // after "Ed".
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 6), std::string("Ed\0\0B2", 6));
  // Salt and limits (6 to 53) and the checksum (126 to 157) stay zero in an unencrypted key.
  // Between them lie the key ID at 54 and the secret key at 62.
  for (std::size_t i = 6; i < 54; ++i) EXPECT_EQ(blob[i], 0) << i;
  for (std::size_t i = 126; i < 158; ++i) EXPECT_EQ(blob[i], 0) << i;
  EXPECT_EQ(loadLE64(&blob[54]), testing::kRfcKeyId);
  EXPECT_EQ(std::vector<std::uint8_t>(blob.begin() + 62, blob.begin() + 126),
            keyBytes(pair.privateKey));

  PrivateKey back;
  ASSERT_TRUE(back.UnmarshalText(AsText(text)).ok());
  EXPECT_EQ(back.ID(), pair.privateKey.ID());
  EXPECT_EQ(keyBytes(back), keyBytes(pair.privateKey));
}

TEST(PrivateKey, UnmarshalIgnoresSaltLimitsAndChecksum) {
  std::vector<std::uint8_t> blob = validBlob();
  for (std::size_t i = 6; i < 54; ++i) blob[i] = 0xA5;
  for (std::size_t i = 126; i < 158; ++i) blob[i] = 0x5A;
  PrivateKey k;
  ASSERT_TRUE(k.UnmarshalText(textOf(blob)).ok());
  EXPECT_EQ(k.ID(), testing::kRfcKeyId);
  // Also without a comment line, and with CR LF line breaks in the body.
  std::string body = base64Encode(blob);
  ASSERT_TRUE(k.UnmarshalText(body).ok());
  ASSERT_TRUE(k.UnmarshalText(kComment + body.substr(0, 100) + "\r\n" + body.substr(100)).ok());
}

TEST(PrivateKey, UnmarshalRejectsInOrder) {
  // Overwrites two bytes at each given offset; the tags for key type, KDF and hash type sit at 0,
  // 2 and 4.
  auto with = [](std::initializer_list<std::pair<std::size_t, const char*>> edits) {
    std::vector<std::uint8_t> blob = validBlob();
    for (auto [offset, two] : edits) {
      blob[offset] = static_cast<std::uint8_t>(two[0]);
      blob[offset + 1] = static_cast<std::uint8_t>(two[1]);
    }
    return textOf(blob);
  };
  std::vector<std::uint8_t> shortBlob = validBlob();
  shortBlob.pop_back();
  std::vector<std::uint8_t> longBlob = validBlob();
  longBlob.push_back(0);
  const std::string publicText = testing::rfcKeyPair().publicKey.MarshalText().value();

  struct Case {
    std::string text;
    std::string error;
  };
  // Tags are checked in the order key type, KDF, hash type, so a blob with two bad tags reports
  // the earlier one, and "Sc" wins over a bad hash type. The numbers are little-endian: "ED" is
  // 0x45, 0x44, thus 0x4445 = 17477. A body of the wrong length gets the bare message.
  const Case cases[] = {
      {kComment + "RWQ?", "quorvane: invalid private key: illegal base64 data at input byte 3"},
      {"", "quorvane: invalid private key"},
      {publicText, "quorvane: invalid private key"},
      {textOf(shortBlob), "quorvane: invalid private key"},
      {textOf(longBlob), "quorvane: invalid private key"},
      {with({{0, "ED"}}), "quorvane: invalid private key: invalid key type '17477'"},
      {with({{0, "ED"}, {2, "Sc"}}), "quorvane: invalid private key: invalid key type '17477'"},
      {with({{2, "Sc"}}), "quorvane: private key is encrypted"},
      {with({{2, "Sc"}, {4, "B3"}}), "quorvane: private key is encrypted"},
      {with({{2, "\x01\x00"}}), "quorvane: invalid private key: invalid KDF '1'"},
      {with({{2, "Sd"}, {4, "xx"}}), "quorvane: invalid private key: invalid KDF '25683'"},
      {with({{4, "B3"}}), "quorvane: invalid private key: invalid hash type '13122'"},
  };
  for (const Case& c : cases) {
    // Starts from a different key, so that a failed read which had already stored something would
    // show.
    PrivateKey k = testing::keyPairFromByte(9).privateKey;
    const std::vector<std::uint8_t> before = keyBytes(k);
    Status st = k.UnmarshalText(c.text);
    ASSERT_FALSE(st.ok()) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(k.ID(), testing::keyPairFromByte(9).privateKey.ID());
    EXPECT_EQ(keyBytes(k), before);
  }
}

// The public half must be the one the seed makes: a bit flipped on either side, or an
// encrypted key whose KDF tag was zeroed (its encrypted bytes then read as a key in the
// clear), is refused. The key ID is not looked at.
TEST(PrivateKey, UnmarshalRefusesHalvesThatDoNotMatch) {
  // Offsets into the blob: the seed follows the 8-byte key ID, at 62, and the public half starts
  // at 94.
  constexpr std::size_t kSeedAt = 54 + 8, kPublicAt = kSeedAt + 32;
  auto flipped = [](std::size_t at) {
    std::vector<std::uint8_t> blob = validBlob();
    blob[at] ^= 0x01;
    return textOf(blob);
  };
  const std::array<std::uint8_t, SecretKeyRecord::kSaltSize> salt{};
  // These limits keep scrypt at N = 1024. With the KDF tag cleared the other tags are still valid,
  // so only the comparison of the halves can refuse this blob.
  std::vector<std::uint8_t> zeroedKdf =
      bodyOf(encryptKeyText("pw", testing::rfcKeyPair().privateKey, salt, 32768, 33554432).value());
  zeroedKdf[2] = zeroedKdf[3] = 0;
  for (const std::string& text : {flipped(kPublicAt), flipped(kPublicAt + 31), flipped(kSeedAt),
                                  flipped(kSeedAt + 31), textOf(zeroedKdf)}) {
    PrivateKey k = testing::keyPairFromByte(9).privateKey;
    const std::vector<std::uint8_t> before = keyBytes(k);
    Status st = k.UnmarshalText(text);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(),
              "quorvane: invalid private key: the public key does not match the secret key");
    EXPECT_EQ(keyBytes(k), before);
  }
  PrivateKey k;
  // Offset 54 is the lowest byte of the little-endian key ID, so the key opens and its ID differs
  // in bit 0.
  ASSERT_TRUE(k.UnmarshalText(flipped(54)).ok());
  EXPECT_EQ(k.ID(), testing::kRfcKeyId ^ 0x01);
}

TEST(PrivateKey, FromPartsChecksThePublicHalf) {
  const PrivateKey good = testing::rfcKeyPair().privateKey;
  // Any ID is accepted, since it is not compared with the one the public key would give.
  Result<PrivateKey> same = PrivateKey::FromParts(12345, good.Bytes());
  ASSERT_TRUE(same.ok()) << same.error().text();
  EXPECT_EQ(same->ID(), 12345u);
  EXPECT_EQ(keyBytes(*same), keyBytes(good));
  // The first and last byte of the seed, then of the public half.
  for (std::size_t at : {0, 31, 32, 63}) {
    SecretArray<64> bytes = good.Bytes();
    bytes[at] ^= 0x40;
    Result<PrivateKey> refused = PrivateKey::FromParts(good.ID(), bytes);
    ASSERT_FALSE(refused.ok()) << at;
    EXPECT_EQ(refused.error().text(), KeyMismatch) << at;
  }
}

TEST(IsEncrypted, LooksOnlyAtKdfTag) {
  std::vector<std::uint8_t> encrypted = validBlob();
  encrypted[2] = 'S';
  encrypted[3] = 'c';
  // A public key blob has its ID right after a two-byte tag. Stored little-endian, this ID begins
  // with 0x53, 0x63, which is "Sc", so the text counts as encrypted; otherId has zeros there.
  const PublicKey scId(0x1122334455666353,
                       {});  // key ID whose low bytes land on the KDF tag's place
  const PublicKey otherId(0x1122334455660000, {});

  struct Case {
    std::string text;
    bool want;
  };
  // Three bytes are too few to hold the KDF tag. Such a blob, undecodable text and empty text all
  // answer false, as there is no error to return.
  const Case cases[] = {
      {std::string(AsText(testing::rfcKeyPair().privateKey.MarshalText().value())), false},
      {textOf(encrypted), true},
      {base64Encode(encrypted), true},
      {textOf({'x', 'x', 'S', 'c'}), true},  // neither algorithm nor length is looked at
      {textOf({'E', 'd', 'S'}), false},
      {scId.MarshalText().value(), true},
      {otherId.MarshalText().value(), false},
      {kComment + "not base64!", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsEncrypted(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quorvane
