// The 158-byte secret key record that both forms of the secret key file
// carry, its key section, and the text around it. Every field is read and
// written here, in order, through ByteReader and ByteBuilder; no other file
// knows where a field lies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "envelope.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/secret.hpp"

namespace quorvane {

// Key ID (little-endian) and secret key: what the checksum covers, and what
// the password encryption starts from.
using PlainKey = SecretArray<72>;

PlainKey plainKeyOf(const PrivateKey& key);
// The key a plain key holds, refused (KeyMismatch) when its public half is
// not the one its seed makes.
Result<PrivateKey> privateKeyOf(const PlainKey& plain);

// The key section in the clear: the plain key and its checksum, which the
// unencrypted form leaves zero.
struct KeySection {
  static constexpr std::size_t kSize = 104;
  static constexpr std::size_t kChecksumSize = 32;

  PlainKey plain;
  SecretArray<kChecksumSize> checksum;

  static KeySection parse(std::span<const std::uint8_t, kSize> bytes);
  SecretArray<kSize> write() const;
};

inline constexpr CommentLine kSecretKeyCommentLine("quorvane encrypted secret key\n");

struct SecretKeyRecord {
  static constexpr std::size_t kSize = 158;
  static constexpr std::size_t kSaltSize = 32;
  // Both forms of the secret key file open with this line, the word
  // "encrypted" included: only the KDF tag tells them apart.
  static constexpr std::string_view kComment = kSecretKeyCommentLine;
  static constexpr std::size_t kTextSize = 261;  // the line and the record in base64

  // A new record holds an Ed25519 key with a BLAKE2b checksum, unencrypted.
  std::uint16_t algorithm = KeyAlgorithmEd25519;
  std::uint16_t kdf = KdfNone;
  std::uint16_t checksumAlgorithm = ChecksumBlake2b;
  std::array<std::uint8_t, kSaltSize> salt{};
  std::uint64_t opsLimit = 0;
  std::uint64_t memLimit = 0;
  // A KeySection; encrypted as a whole when kdf is KdfScrypt.
  SecretArray<KeySection::kSize> section;

  // The record blob holds, or nothing when blob is not exactly kSize bytes
  // long. Tags and limits are taken as they are; callers judge them.
  static std::optional<SecretKeyRecord> parse(std::span<const std::uint8_t> blob);

  // The KDF tag from the first four bytes of a record alone, or nothing when
  // there are fewer.
  static std::optional<std::uint16_t> kdfOf(std::span<const std::uint8_t> blob);

  SecretArray<kSize> write() const;

  // The secret key file text: kComment, then the record in base64, with no
  // final line feed.
  SecretBytes text() const;
};

}  // namespace quorvane
