// Password protection of the secret key record: an scrypt key stream xored
// with the key section (key ID, secret key, BLAKE2b-256 checksum).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "key_record.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"
#include "quorvane/stream.hpp"

namespace quorvane {

// The cost every new key is written with, and the most a key file may ask
// for before any derivation starts: N = 2^20, r = 8, p = 1 (1 GiB).
inline constexpr std::uint64_t kScryptOpsLimit = 33554432;
inline constexpr std::uint64_t kScryptMemLimit = 1073741824;

struct ScryptParameters {
  std::int64_t N;
  std::int64_t r;
  std::int64_t p;
  friend bool operator==(const ScryptParameters&, const ScryptParameters&) = default;
};

// Turns the two limits stored in a key file into scrypt's N, r and p.
ScryptParameters convertScryptParameters(std::uint64_t opsLimit, std::uint64_t memLimit);

// The one text a wrong password, a damaged or a malformed record give:
// decryptionError() is the MalformedInput one, for a record that cannot be
// decrypted under any password; a checksum that does not match after
// decryption is ErrorKind::WrongPassword, with the same text.
const Error& decryptionError();

using EncryptedSection = std::array<std::uint8_t, KeySection::kSize>;
using SaltView = std::span<const std::uint8_t, SecretKeyRecord::kSaltSize>;

// Encrypts the 72 plain bytes with checksum under the given salt and limits.
// With limits that convert to valid parameters the only possible failure is
// memory for scrypt: the derivation's error, with its errno.
Result<EncryptedSection> encryptKey(std::string_view password, SaltView salt,
                                    std::uint64_t opsLimit, std::uint64_t memLimit,
                                    const PlainKey& plain);

// Decrypts and checks a key section; the derivation's own error comes back
// unchanged, a checksum that does not match is WrongPassword, every other
// failure is decryptionError().
Result<PlainKey> decryptKey(std::string_view password, std::span<const std::uint8_t> salt,
                            std::uint64_t opsLimit, std::uint64_t memLimit,
                            std::span<const std::uint8_t> section);

// The encrypted secret key text of key under password with the given salt
// and limits; the section is encrypted with the cost those limits give.
// Fails only when the derivation cannot get its memory.
Result<std::string> encryptKeyText(std::string_view password, const PrivateKey& key,
                                   SaltView salt, std::uint64_t opsLimit, std::uint64_t memLimit);

// EncryptKey with the salt taken from the given source instead of the
// system's random source.
Result<std::string> EncryptKey(std::string_view password, const PrivateKey& key, Stream& random);

}  // namespace quorvane
