#include "quorvane/private_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>

#include "blake2b.hpp"
#include "bytes.hpp"
#include "envelope.hpp"
#include "file.hpp"
#include "key_record.hpp"
#include "nothrow.hpp"
#include "sodium.hpp"

namespace quorvane {

Result<PrivateKey> PrivateKey::FromParts(std::uint64_t keyId, const SecretArray<64>& key) {
  return nothrow([&]() -> Result<PrivateKey> {
    initSodium();
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
    SecretArray<crypto_sign_SECRETKEYBYTES> derived;
    crypto_sign_seed_keypair(pub.data(), derived.data(), key.data());
    // Constant time: how long the comparison takes says nothing about the bytes.
    if (sodium_memcmp(pub.data(), key.data() + crypto_sign_SEEDBYTES, pub.size()) != 0) {
      return Error(std::string(KeyMismatch));
    }
    return PrivateKey(keyId, key);
  });
}

PublicKey PrivateKey::Public() const {
  std::array<std::uint8_t, 32> pub{};
  std::copy_n(bytes.data() + 32, 32, pub.begin());
  return {id, pub};
}

Result<std::array<std::uint8_t, 64>> PrivateKey::SignMessage(
    std::span<const std::uint8_t> message) const {
  initSodium();
  static const std::uint8_t kNothing = 0;  // libsodium wants an address even for no bytes
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, message.empty() ? &kNothing : message.data(),
                       message.size(), bytes.data());
  return sig;
}

Result<SecretBytes> PrivateKey::MarshalText() const {
  return nothrow([&]() -> Result<SecretBytes> {
    // No KDF; salt, limits and checksum stay zero.
    SecretKeyRecord record;
    KeySection section;
    section.plain = plainKeyOf(*this);
    record.section = section.write();
    return record.text();
  });
}

Status PrivateKey::UnmarshalText(std::string_view text) {
  return nothrow([&]() -> Status {
    SecretBytes blob;
    if (Status st = decodeKeyText(text, blob); !st.ok()) {
      return Error("quorvane: invalid private key: " + st.error().text());
    }
    const std::optional<SecretKeyRecord> record = SecretKeyRecord::parse(blob);
    if (!record) return Error("quorvane: invalid private key");
    if (record->algorithm != KeyAlgorithmEd25519) {
      return Error("quorvane: invalid private key: invalid key type '" +
                   std::to_string(record->algorithm) + "'");
    }
    if (record->kdf == KdfScrypt) return Error("quorvane: private key is encrypted");
    if (record->kdf != KdfNone) {
      return Error("quorvane: invalid private key: invalid KDF '" + std::to_string(record->kdf) +
                   "'");
    }
    if (record->checksumAlgorithm != ChecksumBlake2b) {
      return Error("quorvane: invalid private key: invalid hash type '" +
                   std::to_string(record->checksumAlgorithm) + "'");
    }
    // Salt, limits and checksum mean nothing in the unencrypted form.
    Result<PrivateKey> key = privateKeyOf(KeySection::parse(record->section.bytes).plain);
    if (!key) return key.error();
    *this = std::move(key).value();
    return {};
  });
}

std::uint64_t KeyIDFor(const std::array<std::uint8_t, 32>& publicKey) {
  return loadLE64(blake2b256(publicKey).data());
}

Result<KeyPair> GenerateKey(Stream& random) {
  return nothrow([&]() -> Result<KeyPair> {
    initSodium();
    SecretArray<crypto_sign_SEEDBYTES> seed;
    if (Status st = ReadFull(random, seed.bytes); !st.ok()) return st.error();

    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
    SecretArray<crypto_sign_SECRETKEYBYTES> secret;
    crypto_sign_seed_keypair(pub.data(), secret.data(), seed.data());
    // The key ID is derived once, here, and travels with the keys from then on.
    const std::uint64_t id = KeyIDFor(pub);
    Result<PrivateKey> key = PrivateKey::FromParts(id, secret);
    if (!key) return key.error();
    return KeyPair{PublicKey(id, pub), std::move(key).value()};
  });
}

bool IsEncrypted(std::string_view text) {
  return nothrowTest([&]() -> bool {
    SecretBytes blob;
    if (!decodeKeyText(text, blob).ok()) return false;
    return SecretKeyRecord::kdfOf(blob) == KdfScrypt;
  });
}

Result<PrivateKey> PrivateKeyFromFile(const std::string& path, std::string_view password) {
  return nothrow([&]() -> Result<PrivateKey> {
    Result<SecretBytes> text = readSecretFile(path);
    if (!text) return text.error();
    if (IsEncrypted(AsText(*text))) return DecryptKey(password, AsText(*text));
    PrivateKey key;
    if (Status st = key.UnmarshalText(AsText(*text)); !st) return st.error();
    return key;
  });
}

}  // namespace quorvane
