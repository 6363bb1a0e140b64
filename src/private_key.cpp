#include "quorvane/private_key.hpp"

#include <sodium.h>

#include <algorithm>

#include "base64.hpp"
#include "blake2b.hpp"
#include "bytes.hpp"
#include "envelope.hpp"
#include "key_blob.hpp"
#include "sodium.hpp"

namespace quorvane {

namespace kb = keyblob;

PublicKey PrivateKey::Public() const {
  PublicKey pub;
  pub.id = id;
  std::copy_n(bytes.data() + 32, 32, pub.bytes.begin());
  return pub;
}

Result<SecretBytes> PrivateKey::MarshalText() const {
  SecretArray<kb::kSize> blob;
  ByteBuilder(std::span<std::uint8_t>(blob.bytes))
      .u16(KeyAlgorithmEd25519)
      .u16(KdfNone)
      .u16(ChecksumBlake2b)
      .zeros(kb::kSaltSize + 8 + 8)  // salt and both scrypt limits
      .u64(id)
      .bytes(bytes.bytes)
      .zeros(kb::kChecksumSize);

  SecretBytes text(kb::kTextSize);
  std::copy(kb::kComment.begin(), kb::kComment.end(), text.begin());
  base64Encode(blob.bytes, reinterpret_cast<char*>(text.data() + kb::kComment.size()));
  return text;
}

Status PrivateKey::UnmarshalText(std::string_view text) {
  SecretBytes blob;
  if (Status st = decodeKeyText(text, blob); !st.ok()) {
    return Error("quorvane: invalid private key: " + st.error().text());
  }
  if (blob.size() != kb::kSize) return Error("quorvane: invalid private key");

  ByteReader r(blob);
  const std::uint16_t algorithm = r.u16();
  const std::uint16_t kdf = r.u16();
  const std::uint16_t checksum = r.u16();
  if (algorithm != KeyAlgorithmEd25519) {
    return Error("quorvane: invalid private key: invalid key type '" + std::to_string(algorithm) +
                 "'");
  }
  if (kdf == KdfScrypt) return Error("quorvane: private key is encrypted");
  if (kdf != KdfNone) {
    return Error("quorvane: invalid private key: invalid KDF '" + std::to_string(kdf) + "'");
  }
  if (checksum != ChecksumBlake2b) {
    return Error("quorvane: invalid private key: invalid hash type '" + std::to_string(checksum) +
                 "'");
  }
  // Salt, limits and checksum mean nothing in the unencrypted form.
  r.skip(kb::kKeyIdOffset - r.offset());
  id = r.u64();
  r.copy(bytes.bytes);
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
  if (!decodeKeyText(text, blob).ok() || blob.size() < 4) return false;
  return loadLE16(blob.data() + kb::kKdfOffset) == KdfScrypt;
}

}  // namespace quorvane
