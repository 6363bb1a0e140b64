// The detached signature file: four lines carrying the untrusted comment,
// the signature record, the trusted comment and the comment signature.
#pragma once

#include "quorvane/cxx20.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/export.h"
#include "quorvane/result.hpp"

namespace quorvane {

// Signature algorithm tags, the bytes "Ed" and "ED" read little-endian.
inline constexpr std::uint16_t AlgorithmLegacy = 0x6445;     // over the file
inline constexpr std::uint16_t AlgorithmPrehashed = 0x4445;  // over its BLAKE2b-512

struct Signature {
  std::uint16_t Algorithm = 0;
  std::uint64_t KeyID = 0;
  std::string TrustedComment;
  std::string UntrustedComment;
  std::array<std::uint8_t, 64> Signature{};         // over the message or its digest
  std::array<std::uint8_t, 64> CommentSignature{};  // over Signature + TrustedComment

  // The four-line text. Fails only for an unknown Algorithm.
  QUORVANE_EXPORT Result<std::string> MarshalText() const;

  // Parses a four-line text. On failure the record keeps its contents and
  // the error names the fault ("quorvane: invalid signature...").
  QUORVANE_EXPORT Status UnmarshalText(std::string_view text);
};

// Reads and parses a signature file. A file that cannot be read gives the
// file system's error unchanged.
QUORVANE_EXPORT Result<Signature> SignatureFromFile(const std::string& path);

}  // namespace quorvane
