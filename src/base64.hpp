// Standard base64 (RFC 4648 alphabet, "=" padding) as every text file of the
// system uses it. The decoder skips CR and LF anywhere, accepts
// non-canonical trailing bits and reports the first fault as
// "illegal base64 data at input byte N".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/result.hpp"

namespace quorvane {

// Characters produced for n input bytes (always padded, never wrapped).
constexpr std::size_t base64EncodedLen(std::size_t n) noexcept { return (n + 2) / 3 * 4; }

// Room a decoder output buffer needs for an input of n bytes: line breaks
// count too, so this is an upper bound of what is decoded.
constexpr std::size_t base64DecodedMaxLen(std::size_t n) noexcept { return n / 4 * 3; }

// Writes base64EncodedLen(in.size()) characters at out.
void base64Encode(std::span<const std::uint8_t> in, char* out) noexcept;

std::string base64Encode(std::span<const std::uint8_t> in);

// Decodes in into out and returns the number of bytes decoded. out must hold
// base64DecodedMaxLen(in.size()) bytes. On failure the contents of out are
// unspecified (callers that decode secrets pass wiping memory).
Result<std::size_t> base64Decode(std::string_view in, std::span<std::uint8_t> out);

// Decodes in into a byte vector (std::vector or SecretBytes): the vector is
// sized to the decoder's upper bound first and then cut to the bytes
// actually decoded, which callers compare with the record size they expect.
template <class Vector>
Status base64DecodeInto(std::string_view in, Vector& out) {
  out.assign(base64DecodedMaxLen(in.size()), 0);
  Result<std::size_t> n = base64Decode(in, std::span<std::uint8_t>(out.data(), out.size()));
  if (!n.ok()) {
    out.clear();
    return n.error();
  }
  out.resize(n.value());
  return {};
}

}  // namespace quorvane
