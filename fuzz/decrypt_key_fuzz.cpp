// DecryptKey on arbitrary texts and passwords. Input: one byte n, then a
// password of n % 32 bytes, then the key text.
//
// Records that pass every check before key derivation are only decrypted
// when their stored limits ask for little work (the others would spend
// seconds and up to 1 GiB per input); the checks themselves run on all.
// Properties: text that is not base64 fails with the decoder's own error;
// any other refusal is "quorvane: decryption failed"; and a record that does
// decrypt re-encrypts to exactly the same key section.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "encrypt.hpp"
#include "envelope.hpp"
#include "key_record.hpp"
#include "quorvane/private_key.hpp"

namespace {

// Scrypt's work grows with N * p (memory with N): keep each input cheap.
constexpr std::int64_t kMaxWork = 1 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t passwordLen = std::min<std::size_t>(data[0] % 32, size - 1);
  std::string_view password(reinterpret_cast<const char*>(data + 1), passwordLen);
  std::string_view text(reinterpret_cast<const char*>(data + 1 + passwordLen),
                        size - 1 - passwordLen);

  std::vector<std::uint8_t> blob;
  quorvane::Status decoded = quorvane::decodeKeyText(text, blob);
  const std::optional<quorvane::SecretKeyRecord> record =
      decoded.ok() ? quorvane::SecretKeyRecord::parse(blob) : std::nullopt;
  const bool wellFormed = record && record->algorithm == quorvane::KeyAlgorithmEd25519 &&
                          record->kdf == quorvane::KdfScrypt &&
                          record->checksumAlgorithm == quorvane::ChecksumBlake2b &&
                          record->opsLimit <= quorvane::kScryptOpsLimit &&
                          record->memLimit <= quorvane::kScryptMemLimit;
  if (wellFormed) {
    quorvane::ScryptParameters p =
        quorvane::convertScryptParameters(record->opsLimit, record->memLimit);
    if (p.N * p.p > kMaxWork) return 0;
  }

  quorvane::Result<quorvane::PrivateKey> key = quorvane::DecryptKey(password, text);
  if (!decoded.ok()) {
    FUZZ_CHECK(!key.ok());
    FUZZ_CHECK(key.error() == decoded.error());
    FUZZ_CHECK(key.error().text().starts_with("illegal base64 data at input byte "));
    return 0;
  }
  if (!key.ok()) {
    FUZZ_CHECK(key.error().text() == "quorvane: decryption failed");
    return 0;
  }

  // Only a record with the right password and an intact checksum gets here.
  FUZZ_CHECK(wellFormed);
  const quorvane::Result<quorvane::EncryptedSection> section =
      quorvane::encryptKey(password, record->salt, record->opsLimit, record->memLimit,
                           quorvane::plainKeyOf(key.value()));
  FUZZ_CHECK(section.ok());
  FUZZ_CHECK(std::equal(section->begin(), section->end(), record->section.bytes.begin()));
  return 0;
}
