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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "check.hpp"
#include "encrypt.hpp"
#include "envelope.hpp"
#include "key_blob.hpp"
#include "quorvane/private_key.hpp"

namespace kb = quorvane::keyblob;

namespace {

std::uint16_t u16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint64_t u64At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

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
  const bool wellFormed = decoded.ok() && blob.size() == kb::kSize &&
                          u16At(blob, kb::kAlgorithmOffset) == quorvane::KeyAlgorithmEd25519 &&
                          u16At(blob, kb::kKdfOffset) == quorvane::KdfScrypt &&
                          u16At(blob, kb::kChecksumAlgOffset) == quorvane::ChecksumBlake2b &&
                          u64At(blob, kb::kOpsLimitOffset) <= quorvane::kScryptOpsLimit &&
                          u64At(blob, kb::kMemLimitOffset) <= quorvane::kScryptMemLimit;
  const std::uint64_t ops = wellFormed ? u64At(blob, kb::kOpsLimitOffset) : 0;
  const std::uint64_t mem = wellFormed ? u64At(blob, kb::kMemLimitOffset) : 0;
  if (wellFormed) {
    quorvane::ScryptParameters p = quorvane::convertScryptParameters(ops, mem);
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
  quorvane::PlainKey plain;
  quorvane::storeLE64(plain.data(), key->id);
  std::copy_n(key->bytes.data(), kb::kSecretKeySize, plain.data() + kb::kSectionKeyOffset);
  std::span<const std::uint8_t, kb::kSaltSize> salt(blob.data() + kb::kSaltOffset, kb::kSaltSize);
  quorvane::Result<quorvane::EncryptedSection> section =
      quorvane::encryptKey(password, salt, ops, mem, plain);
  FUZZ_CHECK(section.ok());
  FUZZ_CHECK(std::equal(section->begin(), section->end(), blob.begin() + kb::kSectionOffset));
  return 0;
}
