// Ed25519 secret keys: generation, the 158-byte secret key record, its
// unencrypted file text and its password-encrypted form.
#pragma once

#include "quorvane/cxx20.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/export.h"
#include "quorvane/public_key.hpp"
#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"
#include "quorvane/signer.hpp"
#include "quorvane/stream.hpp"

namespace quorvane {

// Tags of the secret key record, as little-endian 16-bit numbers.
inline constexpr std::uint16_t KdfNone = 0;
inline constexpr std::uint16_t KdfScrypt = 0x6353;        // "Sc"
inline constexpr std::uint16_t ChecksumBlake2b = 0x3242;  // "B2"

// Why a secret key whose public half was damaged or edited is refused: its
// signatures would never verify, and one of them next to a signature by the
// intact key over the same message gives the secret scalar away (the nonce
// depends on the seed and the message alone).
inline constexpr std::string_view KeyMismatch =
    "quorvane: invalid private key: the public key does not match the secret key";

// A secret key. Copies are independent; each wipes its key bytes when it
// goes away.
class QUORVANE_EXPORT PrivateKey final : public Signer {
 public:
  PrivateKey() = default;

  // A key from its raw parts, once the public half (bytes 32 to 63) is seen
  // to be the one the seed (bytes 0 to 31) makes; KeyMismatch otherwise.
  // The key ID is taken as given.
  static Result<PrivateKey> FromParts(std::uint64_t keyId, const SecretArray<64>& key);

  // The key ID, the same as the public key's.
  std::uint64_t ID() const noexcept override { return id; }
  // Seed (32 bytes) then public key (32 bytes).
  const SecretArray<64>& Bytes() const noexcept { return bytes; }

  // The matching public key: same ID, the last 32 bytes of the secret key.
  PublicKey Public() const override;

  // Signs with the key in memory; never fails.
  Result<std::array<std::uint8_t, 64>> SignMessage(
      std::span<const std::uint8_t> message) const override;

  // The unencrypted secret key file text (261 bytes). Never fails. The text
  // holds the secret key, so it comes in a wiping buffer.
  Result<SecretBytes> MarshalText() const;

  // Parses an unencrypted secret key text. On failure the record is left
  // unchanged ("quorvane: private key is encrypted", KeyMismatch, ...).
  Status UnmarshalText(std::string_view text);

 private:
  PrivateKey(std::uint64_t keyId, const SecretArray<64>& key) noexcept : id(keyId), bytes(key) {}

  std::uint64_t id = 0;
  SecretArray<64> bytes;
};

struct KeyPair {
  PublicKey publicKey;
  PrivateKey privateKey;
};

// The key ID a new key pair gets: the first 8 bytes of BLAKE2b-256 of its
// public key, read little-endian. Also for a key made on a token.
QUORVANE_EXPORT std::uint64_t KeyIDFor(const std::array<std::uint8_t, 32>& publicKey);

// Makes a new key pair from 32 bytes of the random source; the key ID is the
// first 8 bytes of BLAKE2b-256 of the public key. Fails with the source's
// read error.
QUORVANE_EXPORT Result<KeyPair> GenerateKey(Stream& random);

// True when a secret key text holds the encrypted form. Never fails: text
// that is not a key answers false.
[[nodiscard]] QUORVANE_EXPORT bool IsEncrypted(std::string_view text);

// The encrypted secret key file text of key under password, with a fresh
// salt from the system's random source. Runs scrypt over 1 GiB; without that
// memory it fails with the derivation's error ("quorvane: scrypt: Cannot
// allocate memory"), whose code() is the errno.
QUORVANE_EXPORT Result<std::string> EncryptKey(std::string_view password, const PrivateKey& key);

// Decrypts an encrypted secret key file text. A wrong password, a damaged or
// malformed record all give "quorvane: decryption failed"; text that is not
// base64 gives the decoder's error; a key whose two halves do not belong
// together gives KeyMismatch. A derivation that cannot run (no memory
// for scrypt) gives its own error with a non-zero code(): that failure says
// nothing about the password.
QUORVANE_EXPORT Result<PrivateKey> DecryptKey(std::string_view password, std::string_view text);

// A secret key text decoded once, for loading a key: tells the two forms
// apart and opens either without decoding the text again. The decoded
// record lives in a wiping buffer as long as this does.
class SecretKeyText {
 public:
  // Decodes the body of text. Never fails here: a text that is not base64
  // (or no memory to decode it in) keeps its error for Unmarshal and
  // Decrypt, and is not encrypted.
  QUORVANE_EXPORT static SecretKeyText Decode(std::string_view text) noexcept;

  // IsEncrypted of the text.
  [[nodiscard]] QUORVANE_EXPORT bool IsEncrypted() const noexcept;

  // The key of an unencrypted text, with the checks and errors of
  // PrivateKey::UnmarshalText.
  QUORVANE_EXPORT Result<PrivateKey> Unmarshal() const;

  // The key of an encrypted text, with the checks and errors of DecryptKey.
  QUORVANE_EXPORT Result<PrivateKey> Decrypt(std::string_view password) const;

 private:
  SecretKeyText() = default;

  SecretBytes blob;
  Status decoded;  // the decoder's error, or no memory to decode in
};

// Reads the secret key file at path and opens it: decrypted with password
// when the file holds the encrypted form (DecryptKey and its errors), parsed
// otherwise (UnmarshalText; the password is then not used). A file that
// cannot be read gives the file system's error ("open PATH: No such file or
// directory"). The file's text is held in wiping buffers only.
QUORVANE_EXPORT Result<PrivateKey> PrivateKeyFromFile(const std::string& path, std::string_view password);

}  // namespace quorvane
