#include "quorvane/private_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>

#include "blake2b.hpp"
#include "bytes.hpp"
#include "envelope.hpp"
#include "key_record.hpp"
#include "sodium.hpp"

namespace quorvane {

PublicKey PrivateKey::Public() const {
  PublicKey pub;
  pub.id = id;
  std::copy_n(bytes.data() + 32, 32, pub.bytes.begin());
  return pub;
}

Result<SecretBytes> PrivateKey::MarshalText() const {
  // No KDF; salt, limits and checksum stay zero.
  SecretKeyRecord record;
  KeySection section;
  section.plain = plainKeyOf(*this);
  record.section = section.write();
  return record.text();
}

Status PrivateKey::UnmarshalText(std::string_view text) {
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
  *this = privateKeyOf(KeySection::parse(record->section.bytes).plain);
  return {};
}

Result<KeyPair> GenerateKey(Stream& random) {
  initSodium();
  SecretArray<crypto_sign_SEEDBYTES> seed;
  if (Status st = ReadFull(random, seed.bytes); !st.ok()) return st.error();

  KeyPair pair;
  crypto_sign_seed_keypair(pair.publicKey.bytes.data(), pair.privateKey.bytes.data(), seed.data());
  // The key ID is derived once, here, and travels with the keys from then on.
  const Digest256 digest = blake2b256(pair.publicKey.bytes);
  pair.publicKey.id = loadLE64(digest.data());
  pair.privateKey.id = pair.publicKey.id;
  return pair;
}

bool IsEncrypted(std::string_view text) {
  SecretBytes blob;
  if (!decodeKeyText(text, blob).ok()) return false;
  return SecretKeyRecord::kdfOf(blob) == KdfScrypt;
}

}  // namespace quorvane
