#include "encrypt.hpp"

#include <algorithm>

#include "base64.hpp"
#include "blake2b.hpp"
#include "bytes.hpp"
#include "envelope.hpp"
#include "scrypt.hpp"

namespace quorvane {

namespace kb = keyblob;

namespace {

using KeyStream = SecretArray<kb::kSectionSize>;

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keeps the caller's password out of swap while it is in use here.
class PasswordLock {
 public:
  explicit PasswordLock(std::string_view password) : password_(password) {
    LockMemory(password_.data(), password_.size());
  }
  ~PasswordLock() { UnlockMemory(password_.data(), password_.size()); }
  PasswordLock(const PasswordLock&) = delete;
  PasswordLock& operator=(const PasswordLock&) = delete;

 private:
  std::string_view password_;
};

// A failure to run the derivation (no memory for scrypt) carries the
// system's errno, which tells it from a wrong password.
Status deriveKeyStream(std::string_view password, std::span<const std::uint8_t> salt,
                       std::uint64_t opsLimit, std::uint64_t memLimit, KeyStream& stream) {
  const PasswordLock lock(password);
  const ScryptParameters params = convertScryptParameters(opsLimit, memLimit);
  return scrypt(bytesOf(password), salt, static_cast<std::uint64_t>(params.N),
                static_cast<std::uint32_t>(params.r), static_cast<std::uint32_t>(params.p),
                stream.bytes);
}

// BLAKE2b-256 of "Ed" followed by the key ID and the secret key.
SecretArray<kb::kChecksumSize> checksumOf(std::span<const std::uint8_t> plain) {
  static constexpr std::uint8_t kAlgorithm[2] = {'E', 'd'};
  Digest256 digest = blake2b256({std::span<const std::uint8_t>(kAlgorithm), plain});
  SecretArray<kb::kChecksumSize> sum;
  std::copy(digest.begin(), digest.end(), sum.bytes.begin());
  SecureWipe(digest.data(), digest.size());
  return sum;
}

// The smallest power of two 2^k, k >= 1, above limit.
std::uint64_t powerOfTwoAbove(std::uint64_t limit) {
  std::uint64_t n = 2;
  while (n <= limit) n <<= 1;
  return n;
}

}  // namespace

ScryptParameters convertScryptParameters(std::uint64_t opsLimit, std::uint64_t memLimit) {
  if (opsLimit < 32768) opsLimit = 32768;
  std::uint64_t n = 0;
  std::uint64_t p = 0;
  if (opsLimit < memLimit / 32) {
    p = 1;
    n = powerOfTwoAbove(opsLimit / 64);
  } else {
    n = powerOfTwoAbove(memLimit / 2048);
    std::uint64_t m = (opsLimit / 4) / n;
    if (m > 0x3fffffff) m = 0x3fffffff;
    p = m / 8;
  }
  return {static_cast<std::int64_t>(n), 8, static_cast<std::int64_t>(p)};
}

const Error& decryptionError() {
  static const Error error("quorvane: decryption failed");
  return error;
}

Result<EncryptedSection> encryptKey(std::string_view password,
                                    std::span<const std::uint8_t, kb::kSaltSize> salt,
                                    std::uint64_t opsLimit, std::uint64_t memLimit,
                                    const PlainKey& plain) {
  KeyStream stream;
  if (Status st = deriveKeyStream(password, salt, opsLimit, memLimit, stream); !st.ok()) {
    return st.error();
  }
  const SecretArray<kb::kChecksumSize> sum = checksumOf(plain.bytes);

  EncryptedSection section;
  for (std::size_t i = 0; i < kb::kPlainSize; ++i) section[i] = plain[i] ^ stream[i];
  for (std::size_t i = 0; i < kb::kChecksumSize; ++i) {
    section[kb::kSectionChecksumOffset + i] = sum[i] ^ stream[kb::kSectionChecksumOffset + i];
  }
  return section;
}

Result<PlainKey> decryptKey(std::string_view password, std::span<const std::uint8_t> salt,
                            std::uint64_t opsLimit, std::uint64_t memLimit,
                            std::span<const std::uint8_t> section) {
  if (section.size() != kb::kSectionSize) return decryptionError();

  KeyStream plain;
  if (Status st = deriveKeyStream(password, salt, opsLimit, memLimit, plain); !st.ok()) {
    return st.error();
  }
  for (std::size_t i = 0; i < kb::kSectionSize; ++i) plain[i] ^= section[i];

  const SecretArray<kb::kChecksumSize> sum =
      checksumOf(std::span<const std::uint8_t>(plain.data(), kb::kPlainSize));
  // Constant time: every pair is looked at and only the total is tested, so
  // the time taken says nothing about where the digests differ.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < kb::kChecksumSize; ++i) {
    diff |= static_cast<std::uint8_t>(sum[i] ^ plain[kb::kSectionChecksumOffset + i]);
  }
  if (diff != 0) return decryptionError();

  PlainKey key;
  std::copy_n(plain.data(), kb::kPlainSize, key.data());
  return key;
}

Result<std::string> EncryptKey(std::string_view password, const PrivateKey& key, Stream& random) {
  const PasswordLock lock(password);
  std::array<std::uint8_t, kb::kSaltSize> salt{};
  if (Status st = ReadFull(random, salt); !st.ok()) return st.error();

  PlainKey plain;
  storeLE64(plain.data() + kb::kSectionKeyIdOffset, key.id);
  std::copy(key.bytes.bytes.begin(), key.bytes.bytes.end(), plain.data() + kb::kSectionKeyOffset);

  const Result<EncryptedSection> section =
      encryptKey(password, salt, kScryptOpsLimit, kScryptMemLimit, plain);
  if (!section) return section.error();

  std::array<std::uint8_t, kb::kSize> blob{};
  ByteBuilder(blob)
      .u16(KeyAlgorithmEd25519)
      .u16(KdfScrypt)
      .u16(ChecksumBlake2b)
      .bytes(salt)
      .u64(kScryptOpsLimit)
      .u64(kScryptMemLimit)
      .bytes(*section);

  std::string text(kb::kComment);
  text += base64Encode(blob);
  return text;
}

Result<std::string> EncryptKey(std::string_view password, const PrivateKey& key) {
  return EncryptKey(password, key, SystemRandom());
}

Result<PrivateKey> DecryptKey(std::string_view password, std::string_view text) {
  // An unencrypted key decodes to the secret key itself.
  SecretBytes blob;
  if (Status st = decodeKeyText(text, blob); !st.ok()) return st.error();
  if (blob.size() != kb::kSize) return decryptionError();

  ByteReader r(blob);
  if (r.u16() != KeyAlgorithmEd25519) return decryptionError();
  if (r.u16() != KdfScrypt) return decryptionError();
  if (r.u16() != ChecksumBlake2b) return decryptionError();
  const std::span<const std::uint8_t> salt = r.take(kb::kSaltSize);
  const std::uint64_t opsLimit = r.u64();
  const std::uint64_t memLimit = r.u64();
  // The limits cap the work a key file can demand; check them before any
  // derivation starts.
  if (opsLimit > kScryptOpsLimit) return decryptionError();
  if (memLimit > kScryptMemLimit) return decryptionError();

  Result<PlainKey> plain = decryptKey(password, salt, opsLimit, memLimit, r.take(kb::kSectionSize));
  if (!plain.ok()) return plain.error();

  PrivateKey key;
  key.id = loadLE64(plain->data() + kb::kSectionKeyIdOffset);
  std::copy_n(plain->data() + kb::kSectionKeyOffset, kb::kSecretKeySize, key.bytes.data());
  return key;
}

}  // namespace quorvane
