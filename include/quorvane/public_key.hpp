// Ed25519 public keys: the 42-byte record, the 56-character string form
// users paste on the command line, and the two-line public key file.
#pragma once

#include "quorvane/cxx20.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/export.h"
#include "quorvane/result.hpp"

namespace quorvane {

// Tag opening every key record: the bytes "Ed" read little-endian.
inline constexpr std::uint16_t KeyAlgorithmEd25519 = 0x6445;

class PublicKey {
 public:
  PublicKey() = default;
  PublicKey(std::uint64_t keyId, const std::array<std::uint8_t, 32>& key) noexcept
      : id(keyId), bytes(key) {}

  // The key ID of the pair.
  std::uint64_t ID() const noexcept { return id; }
  // The 32-byte Ed25519 public key.
  const std::array<std::uint8_t, 32>& Bytes() const noexcept { return bytes; }

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

  // The 56-character base64 form of the 42-byte record.
  QUORVANE_EXPORT std::string String() const;

  // The public key file text: comment line with the key ID in hexadecimal,
  // a line feed, then String(); no final line feed. Never fails.
  QUORVANE_EXPORT Result<std::string> MarshalText() const;

  // Parses a public key text, with or without its comment line. On failure
  // the record is left unchanged and the error says why
  // ("quorvane: invalid public key...").
  QUORVANE_EXPORT Status UnmarshalText(std::string_view text);

 private:
  std::uint64_t id = 0;
  std::array<std::uint8_t, 32> bytes{};
};

// Reads and parses a public key file. A file that cannot be read gives the
// file system's error ("open PATH: No such file or directory"); either
// failure returns no key.
QUORVANE_EXPORT Result<PublicKey> PublicKeyFromFile(const std::string& path);

}  // namespace quorvane
