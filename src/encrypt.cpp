#include "encrypt.hpp"

#include <algorithm>
#include <optional>

#include "blake2b.hpp"
#include "declassify.hpp"
#include "envelope.hpp"
#include "nothrow.hpp"
#include "scrypt.hpp"

namespace quorvane {

namespace {

using KeyStream = SecretArray<KeySection::kSize>;

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keeps the caller's password out of swap while it is in use here.
class PasswordLock {
 public:
  // Holds a view, not a copy: the password's buffer must stay in place until the destructor
  // unlocks the same range.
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
  // The casts lose nothing: r is 8 and p is at most 0x3fffffff / 8 = 134217727.
  return scrypt(bytesOf(password), salt, static_cast<std::uint64_t>(params.N),
                static_cast<std::uint32_t>(params.r), static_cast<std::uint32_t>(params.p),
                stream.bytes);
}

// BLAKE2b-256 of "Ed" followed by the key ID and the secret key.
SecretArray<KeySection::kChecksumSize> checksumOf(const PlainKey& plain) {
  static constexpr std::uint8_t kAlgorithm[2] = {'E', 'd'};
  Digest256 digest = blake2b256({std::span<const std::uint8_t>(kAlgorithm), plain.bytes});
  SecretArray<KeySection::kChecksumSize> sum;
  std::copy(digest.begin(), digest.end(), sum.bytes.begin());
  // Digest256 is a plain array that does not wipe itself.
  SecureWipe(digest.data(), digest.size());
  return sum;
}

// The smallest power of two 2^k, k >= 1, above limit.
std::uint64_t powerOfTwoAbove(std::uint64_t limit) {
  // Strictly above: 512 gives 1024, 0 gives 2. A limit of 2^63 or more would shift n to 0 and loop
  // forever; both callers divide by at least 64 first.
  std::uint64_t n = 2;
  while (n <= limit) n <<= 1;
  return n;
}

}  // namespace

ScryptParameters convertScryptParameters(std::uint64_t opsLimit, std::uint64_t memLimit) {
  if (opsLimit < 32768) opsLimit = 32768;
  std::uint64_t n = 0;
  std::uint64_t p = 0;
  // The work limit alone sets N here: opsLimit 32768 with memLimit 2^30 gives powerOfTwoAbove(512)
  // = 1024 and p = 1.
  if (opsLimit < memLimit / 32) {
    p = 1;
    n = powerOfTwoAbove(opsLimit / 64);
  } else {
    // Memory sets N and the remaining work goes into p. The limits for new keys, 2^25 and 2^30,
    // land here, as 2^25 is not below 2^30 / 32: N = powerOfTwoAbove(2^19) = 2^20, m = 2^23 / 2^20
    // = 8, p = 1.
    n = powerOfTwoAbove(memLimit / 2048);
    std::uint64_t m = (opsLimit / 4) / n;
    if (m > 0x3fffffff) m = 0x3fffffff;
    p = m / 8;
  }
  return {static_cast<std::int64_t>(n), 8, static_cast<std::int64_t>(p)};
}

// One text for every way decryption fails, so that it tells nothing of the
// key file; the kind tells a damaged file from a wrong password.
const Error& decryptionError() {
  static const Error error(ErrorKind::MalformedInput, "quorvane: decryption failed");
  return error;
}

const Error& wrongPassword() {
  static const Error error(ErrorKind::WrongPassword, "quorvane: decryption failed");
  return error;
}

Result<EncryptedSection> encryptKey(std::string_view password, SaltView salt,
                                    std::uint64_t opsLimit, std::uint64_t memLimit,
                                    const PlainKey& plain) {
  KeyStream stream;
  if (Status st = deriveKeyStream(password, salt, opsLimit, memLimit, stream); !st.ok()) {
    return st.error();
  }
  KeySection clear;
  clear.plain = plain;
  clear.checksum = checksumOf(plain);
  const SecretArray<KeySection::kSize> bytes = clear.write();

  EncryptedSection section;
  // The same password, salt and limits give the same stream, so two keys sealed that way would
  // expose the xor of their sections: each needs a fresh salt.
  for (std::size_t i = 0; i < section.size(); ++i) section[i] = bytes[i] ^ stream[i];
  return section;
}

Result<PlainKey> decryptKey(std::string_view password, std::span<const std::uint8_t> salt,
                            std::uint64_t opsLimit, std::uint64_t memLimit,
                            std::span<const std::uint8_t> section) {
  if (section.size() != KeySection::kSize) return decryptionError();

  KeyStream stream;
  if (Status st = deriveKeyStream(password, salt, opsLimit, memLimit, stream); !st.ok()) {
    return st.error();
  }
  for (std::size_t i = 0; i < KeySection::kSize; ++i) stream[i] ^= section[i];
  const KeySection opened = KeySection::parse(stream.bytes);

  const SecretArray<KeySection::kChecksumSize> sum = checksumOf(opened.plain);
  // Constant time: every pair is looked at and only the total is tested, so
  // the time taken says nothing about where the digests differ.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < KeySection::kChecksumSize; ++i) {
    diff |= static_cast<std::uint8_t>(sum[i] ^ opened.checksum[i]);
  }
  if (declassified(diff) != 0) return wrongPassword();
  return opened.plain;
}

Result<std::string> encryptKeyText(std::string_view password, const PrivateKey& key, SaltView salt,
                                   std::uint64_t opsLimit, std::uint64_t memLimit) {
  Result<EncryptedSection> section =
      encryptKey(password, salt, opsLimit, memLimit, plainKeyOf(key));
  if (!section) return section.error();
  // The ciphertext is what the file holds.
  declassify(section->data(), section->size());
  SecretKeyRecord record;
  record.kdf = KdfScrypt;
  std::copy(salt.begin(), salt.end(), record.salt.begin());
  record.opsLimit = opsLimit;
  record.memLimit = memLimit;
  record.section.bytes = *section;
  return std::string(AsText(record.text()));
}

Result<std::string> EncryptKey(std::string_view password, const PrivateKey& key, Stream& random) {
  return nothrow([&]() -> Result<std::string> {
    const PasswordLock lock(password);
    std::array<std::uint8_t, SecretKeyRecord::kSaltSize> salt{};
    if (Status st = ReadFull(random, salt); !st.ok()) return st.error();
    return encryptKeyText(password, key, salt, kScryptOpsLimit, kScryptMemLimit);
  });
}

Result<std::string> EncryptKey(std::string_view password, const PrivateKey& key) {
  return EncryptKey(password, key, SystemRandom());
}

Result<PrivateKey> SecretKeyText::Decrypt(std::string_view password) const {
  return nothrow([&]() -> Result<PrivateKey> {
    if (!decoded) return decoded.error();
    const std::optional<SecretKeyRecord> record = SecretKeyRecord::parse(blob);
    if (!record) return decryptionError();
    if (record->algorithm != KeyAlgorithmEd25519) return decryptionError();
    if (record->kdf != KdfScrypt) return decryptionError();
    if (record->checksumAlgorithm != ChecksumBlake2b) return decryptionError();
    // The limits cap the work a key file can demand; check them before any
    // derivation starts.
    if (record->opsLimit > kScryptOpsLimit) return decryptionError();
    if (record->memLimit > kScryptMemLimit) return decryptionError();

    Result<PlainKey> plain = decryptKey(password, record->salt, record->opsLimit, record->memLimit,
                                        record->section.bytes);
    if (!plain.ok()) return plain.error();
    return privateKeyOf(plain.value());
  });
}

Result<PrivateKey> DecryptKey(std::string_view password, std::string_view text) {
  return SecretKeyText::Decode(text).Decrypt(password);
}

}  // namespace quorvane
