#include "key_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base64.hpp"
#include "quorvane/stream.hpp"

namespace quorvane {
namespace {

// A record whose every byte tells where it lies: the three tags read 0x0201,
// 0x0403 and 0x0605, and from offset 6 on (salt, both limits, key section)
// the bytes count up from 0x10.
std::vector<std::uint8_t> countingRecord() {
  std::vector<std::uint8_t> blob(158);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    blob[i] = static_cast<std::uint8_t>(i < 6 ? i + 1 : 0x10 + (i - 6));
  }
  return blob;
}

TEST(SecretKeyRecord, ReadsAndWritesEveryField) {
  const std::vector<std::uint8_t> blob = countingRecord();
  const std::optional<SecretKeyRecord> record = SecretKeyRecord::parse(blob);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->algorithm, 0x0201);
  EXPECT_EQ(record->kdf, 0x0403);
  EXPECT_EQ(record->checksumAlgorithm, 0x0605);
  for (std::size_t i = 0; i < record->salt.size(); ++i) EXPECT_EQ(record->salt[i], 0x10 + i) << i;
  EXPECT_EQ(record->opsLimit, 0x3736353433323130u);
  EXPECT_EQ(record->memLimit, 0x3F3E3D3C3B3A3938u);
  for (std::size_t i = 0; i < record->section.size(); ++i) {
    EXPECT_EQ(record->section[i], 0x40 + i) << i;
  }

  const SecretArray<SecretKeyRecord::kSize> written = record->write();
  EXPECT_EQ(std::vector<std::uint8_t>(written.bytes.begin(), written.bytes.end()), blob);
  EXPECT_EQ(AsText(record->text()),
            "untrusted comment: quorvane encrypted secret key\n" + base64Encode(blob));
}

TEST(SecretKeyRecord, ParsesOnlyTheExactLength) {
  for (std::size_t n : {0, 6, 157, 159, 316}) {
    std::vector<std::uint8_t> blob = countingRecord();
    blob.resize(n, 0);
    EXPECT_FALSE(SecretKeyRecord::parse(blob).has_value()) << n;
  }
}

TEST(SecretKeyRecord, NewRecordIsUnencryptedAndZero) {
  const SecretArray<SecretKeyRecord::kSize> blob = SecretKeyRecord{}.write();
  std::vector<std::uint8_t> want(158, 0);
  want[0] = 'E';
  want[1] = 'd';
  want[4] = 'B';
  want[5] = '2';
  EXPECT_EQ(std::vector<std::uint8_t>(blob.bytes.begin(), blob.bytes.end()), want);
}

TEST(SecretKeyRecord, KdfOfNeedsOnlyFourBytes) {
  struct Case {
    std::size_t size;
    std::optional<std::uint16_t> want;
  };
  for (const Case& c : {Case{0, std::nullopt}, Case{3, std::nullopt}, Case{4, 0x0403},
                        Case{158, 0x0403}, Case{200, 0x0403}}) {
    std::vector<std::uint8_t> blob = countingRecord();
    blob.resize(c.size, 0);
    EXPECT_EQ(SecretKeyRecord::kdfOf(blob), c.want) << c.size;
  }
}

// The key section: key ID (little-endian), secret key, checksum.
TEST(KeySection, LaysOutPlainKeyThenChecksum) {
  KeySection section;
  for (std::size_t i = 0; i < section.plain.size(); ++i) {
    section.plain[i] = static_cast<std::uint8_t>(1 + i);
  }
  for (std::size_t i = 0; i < section.checksum.size(); ++i) {
    section.checksum[i] = static_cast<std::uint8_t>(9 + 64 + i);
  }

  // The bytes count up from 1 through all three fields.
  const SecretArray<KeySection::kSize> written = section.write();
  for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], 1 + i) << i;

  const KeySection back = KeySection::parse(written.bytes);
  EXPECT_EQ(back.plain.bytes, section.plain.bytes);
  EXPECT_EQ(back.checksum.bytes, section.checksum.bytes);
}

// A plain key becomes a key only when its public half is the one its seed makes; the key ID
// is taken as it stands, never recomputed.
TEST(KeySection, PlainKeyBecomesAKeyOnlyWhenItsHalvesMatch) {
  Result<KeyPair> pair = GenerateKey(SystemRandom());
  ASSERT_TRUE(pair.ok());
  PlainKey plain = plainKeyOf(pair->privateKey);
  plain[0] ^= 0x01;  // another key ID
  Result<PrivateKey> again = privateKeyOf(plain);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->ID(), pair->privateKey.ID() ^ 0x01);
  EXPECT_EQ(again->Bytes().bytes, pair->privateKey.Bytes().bytes);
  EXPECT_EQ(plainKeyOf(*again).bytes, plain.bytes);

  for (std::size_t at : {std::size_t{8}, std::size_t{8 + 31}, std::size_t{40}, std::size_t{71}}) {
    PlainKey damaged = plainKeyOf(pair->privateKey);
    damaged[at] ^= 0x80;  // a bit of the seed or of the public half
    Result<PrivateKey> refused = privateKeyOf(damaged);
    ASSERT_FALSE(refused.ok()) << at;
    EXPECT_EQ(refused.error().text(), KeyMismatch) << at;
  }
}

}  // namespace
}  // namespace quorvane
