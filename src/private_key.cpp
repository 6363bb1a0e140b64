/*
 * Makes, signs with, writes and reads Ed25519 private keys. Text goes through SecretKeyText:
 * Decode keeps either the record's bytes or the decoding error, and Unmarshal checks the fields
 * one by one before it hands out a key. PrivateKeyFromFile decodes once and then takes the Decrypt
 * or the Unmarshal path. GenerateKey builds its key through FromParts, which accepts only a public
 * half that matches the seed.
 */
#include "quorvane/private_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>

#include "blake2b.hpp"
#include "bytes.hpp"
#include "declassify.hpp"
#include "envelope.hpp"
#include "key_record.hpp"
#include "nothrow.hpp"
#include "read.hpp"
#include "sodium.hpp"

namespace quorvane {

// The 64 bytes are libsodium's secret key layout: a 32-byte seed, then the 32-byte public key. The
// public key is derived again from the seed and compared with the stored half, because signing
// hashes that half and a wrong one would give signatures that do not verify. keyId is taken as
// given, not checked against the key.
Result<PrivateKey> PrivateKey::FromParts(std::uint64_t keyId, const SecretArray<64>& key) {
  return nothrow([&]() -> Result<PrivateKey> {
    initSodium();
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
    SecretArray<crypto_sign_SECRETKEYBYTES> derived;
    crypto_sign_seed_keypair(pub.data(), derived.data(), key.data());
    // Made from the seed, and the public key all the same.
    declassify(pub.data(), pub.size());
    // Constant time: how long the comparison takes says nothing about the bytes.
    if (sodium_memcmp(pub.data(), key.data() + crypto_sign_SEEDBYTES, pub.size()) != 0) {
      return Error(ErrorKind::MalformedInput, std::string(KeyMismatch));
    }
    return PrivateKey(keyId, key);
  });
}

PublicKey PrivateKey::Public() const {
  std::array<std::uint8_t, 32> pub{};
  // The public half sits at bytes 32 to 63, so it is copied, not derived from the seed again.
  std::copy_n(bytes.data() + 32, 32, pub.begin());
  return {id, pub};
}

Result<std::array<std::uint8_t, 64>> PrivateKey::SignMessage(
    std::span<const std::uint8_t> message) const {
  initSodium();
  static const std::uint8_t kNothing = 0;  // libsodium wants an address even for no bytes
  std::array<std::uint8_t, 64> sig{};
  // The null pointer declines the length output: an Ed25519 signature is 64 bytes, which is what
  // sig holds.
  crypto_sign_detached(sig.data(), nullptr, message.empty() ? &kNothing : message.data(),
                       message.size(), bytes.data());
  declassify(sig.data(), sig.size());  // a signature is published
  return sig;
}

Result<SecretBytes> PrivateKey::MarshalText() const {
  return nothrow([&]() -> Result<SecretBytes> {
    // No KDF; salt, limits and checksum stay zero.
    SecretKeyRecord record;
    KeySection section;
    section.plain = plainKeyOf(*this);
    // The section has to be in the record before text() turns it into text; the result is
    // SecretBytes because the key is in it unencrypted.
    record.section = section.write();
    return record.text();
  });
}

SecretKeyText SecretKeyText::Decode(std::string_view text) noexcept {
  SecretKeyText key;
  key.decoded = nothrow([&]() -> Status { return decodeKeyText(text, key.blob); });
  // Drops whatever a failed decode left behind; the error itself stays in decoded for Unmarshal to
  // report.
  if (!key.decoded) key.blob.clear();
  return key;
}

bool SecretKeyText::IsEncrypted() const noexcept {
  // Text that did not decode also gives false, so false does not mean that the key is usable.
  return decoded.ok() && SecretKeyRecord::kdfOf(blob) == KdfScrypt;
}

Result<PrivateKey> SecretKeyText::Unmarshal() const {
  return nothrow([&]() -> Result<PrivateKey> {
    if (!decoded) {
      // No memory to decode in is not a fault of the text.
      if (decoded.error().code() != 0) return decoded.error();
      return Error(ErrorKind::MalformedInput,
                   "quorvane: invalid private key: " + decoded.error().text());
    }
    const std::optional<SecretKeyRecord> record = SecretKeyRecord::parse(blob);
    if (!record) return Error(ErrorKind::MalformedInput, "quorvane: invalid private key");
    if (record->algorithm != KeyAlgorithmEd25519) {
      return Error(ErrorKind::MalformedInput, "quorvane: invalid private key: invalid key type '" +
                                                  std::to_string(record->algorithm) + "'");
    }
    // Not MalformedInput, unlike the errors around it: an encrypted key is well formed and needs
    // Decrypt instead.
    if (record->kdf == KdfScrypt) return Error("quorvane: private key is encrypted");
    if (record->kdf != KdfNone) {
      return Error(ErrorKind::MalformedInput, "quorvane: invalid private key: invalid KDF '" +
                                                  std::to_string(record->kdf) + "'");
    }
    if (record->checksumAlgorithm != ChecksumBlake2b) {
      return Error(ErrorKind::MalformedInput, "quorvane: invalid private key: invalid hash type '" +
                                                  std::to_string(record->checksumAlgorithm) + "'");
    }
    // Salt, limits and checksum mean nothing in the unencrypted form.
    return privateKeyOf(KeySection::parse(record->section.bytes).plain);
  });
}

Status PrivateKey::UnmarshalText(std::string_view text) {
  return nothrow([&]() -> Status {
    // Parsed into a local first, so a failure leaves the present key as it was.
    Result<PrivateKey> key = SecretKeyText::Decode(text).Unmarshal();
    if (!key) return key.error();
    *this = std::move(key).value();
    return {};
  });
}

// The ID is the first eight bytes of the key's BLAKE2b-256 digest, read little-endian: a digest
// starting 01 02 and then six zero bytes gives 0x0201, or 513.
std::uint64_t KeyIDFor(const std::array<std::uint8_t, 32>& publicKey) {
  return loadLE64(blake2b256(publicKey).data());
}

Result<KeyPair> GenerateKey(Stream& random) {
  return nothrow([&]() -> Result<KeyPair> {
    initSodium();
    SecretArray<crypto_sign_SEEDBYTES> seed;
    // A failed read ends here, before any key is derived from an incomplete seed.
    if (Status st = ReadFull(random, seed.bytes); !st.ok()) return st.error();

    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
    SecretArray<crypto_sign_SECRETKEYBYTES> secret;
    crypto_sign_seed_keypair(pub.data(), secret.data(), seed.data());
    // The public key made from the seed is published; the seed stays secret.
    declassify(pub.data(), pub.size());
    // secret repeats the public key after its 32-byte seed, so that copy is released too.
    declassify(secret.data() + crypto_sign_SEEDBYTES, crypto_sign_PUBLICKEYBYTES);
    // The key ID is derived once, here, and travels with the keys from then on.
    const std::uint64_t id = KeyIDFor(pub);
    Result<PrivateKey> key = PrivateKey::FromParts(id, secret);
    if (!key) return key.error();
    return KeyPair{PublicKey(id, pub), std::move(key).value()};
  });
}

bool IsEncrypted(std::string_view text) { return SecretKeyText::Decode(text).IsEncrypted(); }

// The password is used only when the file's key is encrypted; for an unencrypted key it is
// ignored.
Result<PrivateKey> PrivateKeyFromFile(const std::string& path, std::string_view password) {
  return nothrow([&]() -> Result<PrivateKey> {
    Result<SecretBytes> text = readSecretFile(path);
    if (!text) return text.error();
    const SecretKeyText key = SecretKeyText::Decode(AsText(*text));
    if (key.IsEncrypted()) return key.Decrypt(password);
    return key.Unmarshal();
  });
}

}  // namespace quorvane
