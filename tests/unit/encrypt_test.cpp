#include "encrypt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base64.hpp"
#include "blake2b.hpp"
#include "bytes.hpp"
#include "envelope.hpp"
#include "key_record.hpp"
#include "quorvane/private_key.hpp"
#include "scrypt.hpp"
#include "test_bytes.hpp"
#include "test_files.hpp"

namespace quorvane {
namespace {

using testing::bytesOf;
using Salt = std::array<std::uint8_t, SecretKeyRecord::kSaltSize>;

// Limits that keep a test key cheap: N = 16384 (16 MiB), and N = 1024 for the
// tests that decrypt many variants of one key.
constexpr std::uint64_t kCheapOps = 524288, kCheapMem = 16777216;
constexpr std::uint64_t kTinyOps = 32768, kTinyMem = 33554432;

PrivateKey testKey() {
  Result<KeyPair> pair = GenerateKey(SystemRandom());
  if (!pair.ok()) {
    ADD_FAILURE() << pair.error().text();
    return {};
  }
  return pair->privateKey;
}

Salt saltOf(std::uint8_t seed) {
  Salt s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return s;
}

std::vector<std::uint8_t> decodeBlob(const std::string& text) {
  std::vector<std::uint8_t> blob;
  EXPECT_TRUE(decodeKeyText(text, blob).ok());
  return blob;
}

SecretKeyRecord recordOf(const std::string& text) {
  std::optional<SecretKeyRecord> record = SecretKeyRecord::parse(decodeBlob(text));
  EXPECT_TRUE(record.has_value());
  return record.value_or(SecretKeyRecord{});
}

// A key text around any blob, of any length.
std::string textOf(std::span<const std::uint8_t> blob) {
  return std::string(SecretKeyRecord::kComment) + base64Encode(blob);
}

std::string textOf(const SecretKeyRecord& record) { return std::string(AsText(record.text())); }

void expectSameKey(const PrivateKey& got, const PrivateKey& want) {
  EXPECT_EQ(got.ID(), want.ID());
  EXPECT_EQ(got.Bytes().bytes, want.Bytes().bytes);
}

void expectDecryptionFailed(std::string_view password, const std::string& text,
                            const std::string& what) {
  Result<PrivateKey> got = DecryptKey(password, text);
  ASSERT_FALSE(got.ok()) << what;
  EXPECT_EQ(got.error().text(), "quorvane: decryption failed") << what;
}

TEST(ConvertScryptParameters, MapsLimitsToCost) {
  struct Case {
    std::uint64_t ops, mem;
    ScryptParameters want;
  };
  const Case cases[] = {
      {33554432, 1073741824, {1048576, 8, 1}},
      {16777216, 1073741824, {524288, 8, 1}},
      {33554432, 33554432, {32768, 8, 32}},
      {524288, 16777216, {16384, 8, 1}},
      {0, 0, {2, 8, 512}},
      {33554432, 0, {2, 8, 524288}},
      // Below the floor the operations limit counts as 32768.
      {1000, 0, {2, 8, 512}},
      {1000, 33554432, {1024, 8, 1}},
      // One below memory / 32 takes the other branch, with N from the
      // operations limit.
      {524287, 16777216, {8192, 8, 1}},
      {524289, 16777216, {16384, 8, 1}},
      // The memory limit alone sets N; a limit that is itself a power of two
      // still lands on the next one.
      {1048576, 2048, {2, 8, 16384}},
      {1048576, 4096, {4, 8, 8192}},
      // p is capped through m = 0x3fffffff.
      {UINT64_MAX, 0, {2, 8, 134217727}},
      // N far beyond any memory a key file may ask for still comes out exact.
      {std::uint64_t{1} << 58, UINT64_MAX, {std::int64_t{1} << 53, 8, 1}},
      {UINT64_MAX / 2, UINT64_MAX, {std::int64_t{1} << 53, 8, 31}},
  };
  for (const Case& c : cases) {
    const ScryptParameters got = convertScryptParameters(c.ops, c.mem);
    EXPECT_EQ(got.N, c.want.N) << c.ops << "/" << c.mem;
    EXPECT_EQ(got.r, c.want.r) << c.ops << "/" << c.mem;
    EXPECT_EQ(got.p, c.want.p) << c.ops << "/" << c.mem;
  }
}

// The keys EncryptKey writes run scrypt over 1 GiB; one is made for the whole
// suite and shared by the tests that need the real cost.
class FullCostKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = testKey();
    Result<std::string> text = EncryptKey(kPassword, *key_);
    ASSERT_TRUE(text.ok()) << text.error().text();
    text_ = text.value();
  }
  static void TearDownTestSuite() {
    key_.reset();
    text_.clear();
  }

  static constexpr std::string_view kPassword = "correct horse";
  static inline std::optional<PrivateKey> key_;
  static inline std::string text_;
};

TEST_F(FullCostKey, RoundTripsWithFreshSalt) {
  ASSERT_EQ(text_.size(), 261u);
  EXPECT_TRUE(text_.starts_with("untrusted comment: quorvane encrypted secret key\n"));
  EXPECT_NE(text_.back(), '\n');
  EXPECT_TRUE(IsEncrypted(text_));

  const std::vector<std::uint8_t> blob = decodeBlob(text_);
  ASSERT_EQ(blob.size(), 158u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 6), "EdScB2");
  const SecretKeyRecord record = recordOf(text_);
  EXPECT_EQ(record.opsLimit, 33554432u);
  EXPECT_EQ(record.memLimit, 1073741824u);
  // Neither the key ID nor the key may appear in the clear.
  const PlainKey inTheClear = KeySection::parse(record.section.bytes).plain;
  const PlainKey plain = plainKeyOf(*key_);
  EXPECT_FALSE(std::equal(plain.bytes.begin(), plain.bytes.begin() + 8, inTheClear.bytes.begin()));
  EXPECT_FALSE(std::equal(plain.bytes.begin() + 8, plain.bytes.end(), inTheClear.bytes.begin() + 8));

  Result<PrivateKey> got = DecryptKey(kPassword, text_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  expectSameKey(got.value(), *key_);

  Result<std::string> again = EncryptKey(kPassword, *key_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), 261u);
  EXPECT_NE(recordOf(again.value()).salt, record.salt);
  EXPECT_NE(again.value(), text_);
}

// Every single-bit change of a stored limit either exceeds its bound or
// changes N or p, so it can never decrypt.
TEST_F(FullCostKey, AnyLimitBitFlipFails) {
  const SecretKeyRecord record = recordOf(text_);
  const ScryptParameters written = convertScryptParameters(kScryptOpsLimit, kScryptMemLimit);
  struct Limit {
    const char* name;
    std::uint64_t SecretKeyRecord::*field;
  };
  for (const Limit& limit : {Limit{"operations", &SecretKeyRecord::opsLimit},
                             Limit{"memory", &SecretKeyRecord::memLimit}}) {
    for (std::size_t bit = 0; bit < 64; ++bit) {
      SecretKeyRecord damaged = record;
      damaged.*limit.field ^= std::uint64_t{1} << bit;
      const std::string what = std::string(limit.name) + " limit bit " + std::to_string(bit);
      const ScryptParameters params = convertScryptParameters(damaged.opsLimit, damaged.memLimit);
      if (params.p > 1024) {
        // A memory limit of 0 stays within the bounds but costs N = 2,
        // p = 524288 (512 MiB of PBKDF2 output): its parameters must differ,
        // which is what makes its key stream differ.
        EXPECT_FALSE(params == written) << what;
        continue;
      }
      expectDecryptionFailed(kPassword, textOf(damaged), what);
    }
  }
}

// A record whose section is built without the library's encryption: the key
// ID (little-endian), the secret key and BLAKE2b-256 of "Ed" and both, all
// xored with scrypt output at N = 16384, r = 8, p = 1, the cost its stored
// limits 524288 / 16777216 stand for.
std::string independentCheapKeyText(std::string_view password, const PrivateKey& key,
                                    const Salt& salt) {
  PlainKey plain;
  ByteBuilder(plain.bytes).u64(key.ID()).bytes(key.Bytes().bytes);
  const std::uint8_t ed[2] = {'E', 'd'};
  const Digest256 sum = blake2b256({std::span<const std::uint8_t>(ed), plain.bytes});
  std::vector<std::uint8_t> stream(KeySection::kSize);
  EXPECT_TRUE(scrypt(bytesOf(password), salt, 16384, 8, 1, stream).ok());

  SecretKeyRecord record;
  record.kdf = KdfScrypt;
  record.salt = salt;
  record.opsLimit = kCheapOps;
  record.memLimit = kCheapMem;
  ByteBuilder(record.section.bytes).bytes(plain.bytes).bytes(sum);
  for (std::size_t i = 0; i < stream.size(); ++i) record.section[i] ^= stream[i];
  return textOf(record);
}

TEST(DecryptKey, CheapKeysRoundTripUnderTheirOwnCost) {
  const PrivateKey key = testKey();
  for (std::string_view password : {"hunter2", "", " with spaces\tand\xff bytes\n"}) {
    // Built independently, and by the library's own encryption.
    for (const std::string& text :
         {independentCheapKeyText(password, key, saltOf(1)),
          encryptKeyText(password, key, saltOf(1), kCheapOps, kCheapMem).value()}) {
      Result<PrivateKey> got = DecryptKey(password, text);
      ASSERT_TRUE(got.ok()) << "'" << password << "': " << got.error().text();
      expectSameKey(got.value(), key);
    }
  }
}

// The checksum holds, but the key it covers was damaged before it was encrypted: the key is
// refused for what it is, not taken for a wrong password.
TEST(DecryptKey, RefusesHalvesThatDoNotMatch) {
  const PrivateKey key = testKey();
  for (std::size_t at : {8, 8 + 32, 71}) {  // the seed's first byte, the public half's first and last
    PlainKey plain = plainKeyOf(key);
    plain[at] ^= 0x02;
    SecretKeyRecord record;
    record.kdf = KdfScrypt;
    record.salt = saltOf(3);
    record.opsLimit = kTinyOps;
    record.memLimit = kTinyMem;
    record.section.bytes = encryptKey("pw", record.salt, kTinyOps, kTinyMem, plain).value();
    Result<PrivateKey> got = DecryptKey("pw", textOf(record));
    ASSERT_FALSE(got.ok()) << at;
    EXPECT_EQ(got.error().text(), KeyMismatch) << at;
    EXPECT_EQ(got.error().code(), 0) << at;
    expectDecryptionFailed("other", textOf(record), "wrong password");
  }
}

TEST(DecryptKey, WrongPasswordFails) {
  const PrivateKey key = testKey();
  struct Case {
    std::string_view written, given;
  };
  const Case cases[] = {
      {"hunter2", "hunter3"},
      {"hunter2", "hunter2 "},  // no trimming
      {"hunter2", ""},
      {"", "hunter2"},
  };
  for (const Case& c : cases) {
    const std::string text = encryptKeyText(c.written, key, saltOf(2), kTinyOps, kTinyMem).value();
    expectDecryptionFailed(c.given, text, "written '" + std::string(c.written) + "'");
  }
}

TEST(DecryptKey, RejectsMalformedRecords) {
  const PrivateKey key = testKey();
  const std::string good = encryptKeyText("pw", key, saltOf(3), kTinyOps, kTinyMem).value();
  const SecretKeyRecord record = recordOf(good);

  auto withTag = [&](std::uint16_t SecretKeyRecord::*tag, std::uint16_t value) {
    SecretKeyRecord r = record;
    r.*tag = value;
    return textOf(r);
  };
  auto withLength = [&](std::size_t n) {
    std::vector<std::uint8_t> b = decodeBlob(good);
    b.resize(n, 0);
    return textOf(b);
  };
  Result<SecretBytes> plainText = key.MarshalText();
  ASSERT_TRUE(plainText.ok());
  Result<std::string> publicText = key.Public().MarshalText();
  ASSERT_TRUE(publicText.ok());

  struct Case {
    std::string what, text;
  };
  const Case cases[] = {
      {"unencrypted key", std::string(AsText(plainText.value()))},
      {"public key", publicText.value()},
      {"empty text", ""},
      {"157 bytes", withLength(157)},
      {"159 bytes", withLength(159)},
      {"key type ED", withTag(&SecretKeyRecord::algorithm, 0x4445)},
      {"KDF none", withTag(&SecretKeyRecord::kdf, KdfNone)},
      {"KDF other", withTag(&SecretKeyRecord::kdf, 0x6373)},
      {"checksum type b2", withTag(&SecretKeyRecord::checksumAlgorithm, 0x3262)},
  };
  for (const Case& c : cases) expectDecryptionFailed("pw", c.text, c.what);
  // The same record untouched decrypts, so the failures above are the edits.
  EXPECT_TRUE(DecryptKey("pw", good).ok());
}

TEST(DecryptKey, PassesDecoderErrorUnprefixed) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {std::string(SecretKeyRecord::kComment) + "RWR!", "illegal base64 data at input byte 3"},
      {"untrusted comment: x\n*", "illegal base64 data at input byte 0"},
  };
  for (const Case& c : cases) {
    Result<PrivateKey> got = DecryptKey("pw", c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(DecryptKey, EnforcesLimitsBeforeDerivation) {
  const PrivateKey key = testKey();
  // Each record is encrypted correctly for the cost it states, so only the
  // bound check can turn it down.
  struct Case {
    const char* what;
    std::uint64_t ops, mem;
    bool accepted;
  };
  const Case cases[] = {
      {"memory limit at its maximum", kCheapOps, 1073741824, true},
      {"memory limit one above", kCheapOps, 1073741825, false},
      {"operations limit one above", 33554433, 33554432, false},  // N = 2^15, p = 32
  };
  for (const Case& c : cases) {
    const std::string text = encryptKeyText("pw", key, saltOf(4), c.ops, c.mem).value();
    Result<PrivateKey> got = DecryptKey("pw", text);
    if (c.accepted) {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text();
      expectSameKey(got.value(), key);
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().text(), "quorvane: decryption failed") << c.what;
    }
  }
}

// Salt and section: one flipped bit per byte, cycling through the bit
// positions, so every byte and every position is exercised.
TEST(DecryptKey, SaltOrSectionBitFlipFails) {
  const PrivateKey key = testKey();
  const std::string text = encryptKeyText("pw", key, saltOf(5), kTinyOps, kTinyMem).value();
  const SecretKeyRecord record = recordOf(text);
  ASSERT_TRUE(DecryptKey("pw", text).ok());

  auto flipEach = [&](const char* name, auto SecretKeyRecord::*field) {
    for (std::size_t i = 0; i < (record.*field).size(); ++i) {
      SecretKeyRecord damaged = record;
      (damaged.*field)[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
      expectDecryptionFailed("pw", textOf(damaged), name + (" byte " + std::to_string(i)));
    }
  };
  flipEach("salt", &SecretKeyRecord::salt);
  flipEach("section", &SecretKeyRecord::section);
}

TEST(DecryptKeySection, RejectsWrongSectionLength) {
  const Salt salt = saltOf(6);
  for (std::size_t n : {0, 103, 105}) {
    std::vector<std::uint8_t> section(n);
    Result<PlainKey> got = decryptKey("pw", salt, kTinyOps, kTinyMem, section);
    ASSERT_FALSE(got.ok()) << n;
    EXPECT_EQ(got.error(), decryptionError()) << n;
  }
}

// The section layout, checked against an independently derived key stream:
// plain bytes, then BLAKE2b-256 of "Ed" and the plain bytes, all xored with
// scrypt output for the stated cost.
TEST(EncryptKeySection, IsPlainAndChecksumXorKeyStream) {
  const Salt salt = saltOf(7);
  PlainKey plain;
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 3 + 1);
  const EncryptedSection section = encryptKey("pw", salt, kTinyOps, kTinyMem, plain).value();

  std::vector<std::uint8_t> stream(KeySection::kSize);
  ASSERT_TRUE(scrypt(bytesOf("pw"), salt, 1024, 8, 1, stream).ok());
  std::vector<std::uint8_t> opened(stream.size());
  for (std::size_t i = 0; i < opened.size(); ++i) opened[i] = section[i] ^ stream[i];

  const std::uint8_t ed[2] = {'E', 'd'};
  const Digest256 sum = blake2b256({std::span<const std::uint8_t>(ed), plain.bytes});
  EXPECT_EQ(opened.size(), plain.size() + sum.size());
  EXPECT_TRUE(std::equal(plain.bytes.begin(), plain.bytes.end(), opened.begin()));
  EXPECT_TRUE(std::equal(sum.begin(), sum.end(), opened.begin() + plain.size()));

  Result<PlainKey> got = decryptKey("pw", salt, kTinyOps, kTinyMem, section);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->bytes, plain.bytes);
}

// A source that fails, or ends before the salt is complete.
class BrokenSource final : public Stream {
 public:
  explicit BrokenSource(std::optional<Error> error) : error_(std::move(error)) {}
  ReadResult Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min<std::size_t>(buffer.size(), 5);
    std::fill_n(buffer.begin(), n, std::uint8_t{0x42});
    return {n, !error_.has_value(), error_};
  }

 private:
  std::optional<Error> error_;
};

TEST(EncryptKey, ReturnsRandomSourceErrorUnchanged) {
  const PrivateKey key = testKey();
  struct Case {
    std::optional<Error> sourceError;
    std::string want;
  };
  const Case cases[] = {
      {Error("read /dev/urandom: Input/output error"), "read /dev/urandom: Input/output error"},
      {std::nullopt, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    BrokenSource source(c.sourceError);
    Result<std::string> got = EncryptKey("pw", key, source);
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The loader chooses the form from the file: an encrypted key needs its
// password, an unencrypted one ignores whatever password comes with it.
TEST(PrivateKeyFromFile, OpensBothFormsAndReportsEachFailure) {
  const testing::TempDir dir;
  const PrivateKey key = testKey();
  const std::string encrypted =
      dir.write("enc.key", encryptKeyText("right", key, saltOf(6), kTinyOps, kTinyMem).value());
  const std::string plain = dir.write("plain.key", std::string(AsText(key.MarshalText().value())));
  const std::string garbage = dir.write("garbage.key", "untrusted comment: x\n!!!!");
  const std::string missing = dir.path + "/missing.key";

  struct Case {
    const char* name;
    std::string path;
    const char* password;
    std::string error;  // empty: the key opens
  } cases[] = {
      {"encrypted, right password", encrypted, "right", ""},
      {"encrypted, wrong password", encrypted, "wrong", "quorvane: decryption failed"},
      {"unencrypted, any password", plain, "ignored", ""},
      {"unencrypted, no password", plain, "", ""},
      {"not a key", garbage, "",
       "quorvane: invalid private key: illegal base64 data at input byte 0"},
      {"missing file", missing, "", "open " + missing + ": " + testing::noSuchFileText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PrivateKey> got = PrivateKeyFromFile(c.path, c.password);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      expectSameKey(*got, key);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// The loading sequence decodes a key text once and then opens it either way,
// each way with its own errors; a failed opening leaves the decoded text usable.
TEST(SecretKeyText, OneDecodingServesEitherOpening) {
  const PrivateKey key = testKey();
  const std::string encrypted = encryptKeyText("right", key, saltOf(7), kTinyOps, kTinyMem).value();
  const std::string plain(AsText(key.MarshalText().value()));
  const std::string garbage = "untrusted comment: x\nRWR!";

  struct Case {
    const char* name;
    const std::string& text;
    bool encrypted;
    // What Unmarshal, Decrypt with a wrong and with the right password give; empty: the key.
    std::string unmarshal, wrongPassword, rightPassword;
  } cases[] = {
      {"encrypted", encrypted, true, "quorvane: private key is encrypted",
       "quorvane: decryption failed", ""},
      {"unencrypted", plain, false, "", "quorvane: decryption failed",
       "quorvane: decryption failed"},
      {"not base64", garbage, false,
       "quorvane: invalid private key: illegal base64 data at input byte 3",
       "illegal base64 data at input byte 3", "illegal base64 data at input byte 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SecretKeyText decoded = SecretKeyText::Decode(c.text);
    EXPECT_EQ(decoded.IsEncrypted(), c.encrypted);
    EXPECT_EQ(decoded.IsEncrypted(), IsEncrypted(c.text));
    const Result<PrivateKey> unmarshalled = decoded.Unmarshal();
    const Result<PrivateKey> wrong = decoded.Decrypt("wrong");
    const Result<PrivateKey> right = decoded.Decrypt("right");
    const std::pair<const Result<PrivateKey>*, const std::string*> openings[] = {
        {&unmarshalled, &c.unmarshal}, {&wrong, &c.wrongPassword}, {&right, &c.rightPassword}};
    for (const auto& [got, error] : openings) {
      if (error->empty()) {
        ASSERT_TRUE(got->ok()) << got->error().text();
        expectSameKey(got->value(), key);
      } else {
        ASSERT_FALSE(got->ok());
        EXPECT_EQ(got->error().text(), *error);
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
