#include "base64.hpp"

#include <string>
#include <string_view>

#include "declassify.hpp"

namespace quorvane {
namespace {

// Secret keys pass through here in their texts. So no character and no
// 6-bit group indexes a table, and no branch depends on one: a table spans
// cache lines, and a process watching the cache would learn which line each
// lookup touched. Characters and values are mapped by arithmetic on ranges
// instead, with masks that are all ones or all zero.

// All ones when a < b; both below 2^31.
constexpr std::uint32_t lessMask(std::uint32_t a, std::uint32_t b) noexcept {
  return 0u - ((a - b) >> 31);
}

// All ones when the bytes c and x are equal.
constexpr std::uint32_t equalMask(std::uint32_t c, std::uint32_t x) noexcept {
  return 0u - (((c ^ x) - 1u) >> 31);
}

// All ones when lo <= c <= hi.
constexpr std::uint32_t rangeMask(std::uint32_t c, std::uint32_t lo, std::uint32_t hi) noexcept {
  return ~lessMask(c, lo) & lessMask(c, hi + 1);
}

// The character of a 6-bit value: 'A' + v, moved on by the gap before each
// range that v has reached.
constexpr char encodeChar(std::uint32_t v) noexcept {
  std::uint32_t c = v + 'A';
  c += lessMask(25, v) & 6;   // a-z from 26
  c -= lessMask(51, v) & 75;  // 0-9 from 52
  c -= lessMask(61, v) & 15;  // + at 62
  c += lessMask(62, v) & 3;   // / at 63
  return static_cast<char>(c);
}

struct Sextet {
  std::uint32_t value;  // 0 to 63; 0 for a character outside the alphabet
  std::uint32_t valid;  // all ones for a character of the alphabet
};

constexpr Sextet decodeChar(std::uint32_t c) noexcept {
  const std::uint32_t upper = rangeMask(c, 'A', 'Z');
  const std::uint32_t lower = rangeMask(c, 'a', 'z');
  const std::uint32_t digit = rangeMask(c, '0', '9');
  const std::uint32_t plus = equalMask(c, '+');
  const std::uint32_t slash = equalMask(c, '/');
  const std::uint32_t value = (upper & (c - 'A')) | (lower & (c - 'a' + 26)) |
                              (digit & (c - '0' + 52)) | (plus & 62) | (slash & 63);
  return {value, upper | lower | digit | plus | slash};
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr bool mapsMatchAlphabet() {
  for (std::uint32_t v = 0; v < 64; ++v) {
    if (encodeChar(v) != kAlphabet[v]) return false;
  }
  for (std::uint32_t c = 0; c < 256; ++c) {
    const std::size_t at = kAlphabet.find(static_cast<char>(c));
    const Sextet s = decodeChar(c);
    if (at == std::string_view::npos ? (s.valid != 0 || s.value != 0)
                                     : (s.valid != ~0u || s.value != at)) {
      return false;
    }
  }
  return true;
}
static_assert(mapsMatchAlphabet());

// Line breaks and padding are a text's layout, not its data: a valid text
// never has them where its data characters stand, so telling them apart
// gives nothing away about the data.
bool isLineBreak(char c) noexcept {
  const std::uint32_t u = static_cast<unsigned char>(c);
  return declassified(equalMask(u, '\r') | equalMask(u, '\n')) != 0;
}

bool isPad(char c) noexcept {
  return declassified(equalMask(static_cast<unsigned char>(c), '=')) != 0;
}

// Where the first fault of a text lies, once the text is known to be bad:
// from here on the time taken may depend on its characters.
std::size_t faultOffset(std::string_view in) noexcept {
  const std::size_t len = in.size();
  std::size_t si = 0;
  auto skipLineBreaks = [&] {
    while (si < len && isLineBreak(in[si])) ++si;
  };
  for (;;) {
    for (std::size_t count = 0; count < 4;) {
      skipLineBreaks();
      if (si == len) return len - count;
      const char c = in[si++];
      if (decodeChar(static_cast<unsigned char>(c)).valid != 0) {
        ++count;
        continue;
      }
      if (c != '=' || count < 2) return si - 1;
      if (count == 2) {
        // A third-place "=" needs a second one.
        skipLineBreaks();
        if (si == len) return len;
        if (in[si] != '=') return si - 1;
        ++si;
      }
      // Only line breaks may follow complete padding.
      skipLineBreaks();
      return si;
    }
  }
}

Error corrupt(std::string_view in) {
  return Error(ErrorKind::MalformedInput,
               "illegal base64 data at input byte " + std::to_string(faultOffset(in)));
}

}  // namespace

void base64Encode(std::span<const std::uint8_t> in, char* out) noexcept {
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = encodeChar(v >> 18);
    *out++ = encodeChar((v >> 12) & 0x3F);
    *out++ = encodeChar((v >> 6) & 0x3F);
    *out++ = encodeChar(v & 0x3F);
  }
  const std::size_t rest = in.size() - i;
  if (rest == 0) return;
  std::uint32_t v = std::uint32_t{in[i]} << 16;
  if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
  *out++ = encodeChar(v >> 18);
  *out++ = encodeChar((v >> 12) & 0x3F);
  *out++ = rest == 2 ? encodeChar((v >> 6) & 0x3F) : '=';
  *out++ = '=';
}

std::string base64Encode(std::span<const std::uint8_t> in) {
  std::string out(base64EncodedLen(in.size()), '\0');
  base64Encode(in, out.data());
  return out;
}

Result<std::size_t> base64Decode(std::string_view in, std::span<std::uint8_t> out) {
  const std::size_t len = in.size();
  std::size_t si = 0;  // next input byte
  std::size_t n = 0;   // bytes written to out
  // Characters outside the alphabet are decoded like the others and only
  // noted here; the text's verdict is taken once, at its end.
  std::uint32_t invalid = 0;
  auto skipLineBreaks = [&] {
    while (si < len && isLineBreak(in[si])) ++si;
  };

  for (bool last = false; !last;) {
    // One group of up to four data characters.
    std::uint32_t bits = 0;
    std::size_t count = 0;
    while (count < 4) {
      skipLineBreaks();
      if (si == len) {
        if (count != 0) return corrupt(in);
        last = true;
        break;
      }
      const char c = in[si++];
      if (isPad(c)) {
        // Only the third or fourth character of a group may be "=", and a
        // third-place one needs a second; then only line breaks may follow.
        if (count < 2) return corrupt(in);
        if (count == 2) {
          skipLineBreaks();
          if (si == len || !isPad(in[si])) return corrupt(in);
          ++si;
        }
        skipLineBreaks();
        if (si < len) return corrupt(in);
        last = true;
        break;
      }
      const Sextet s = decodeChar(static_cast<unsigned char>(c));
      invalid |= ~s.valid;
      bits = (bits << 6) | s.value;
      ++count;
    }
    if (count == 0) break;

    bits <<= 6 * (4 - count);
    const std::size_t bytes = count - 1;  // 4 -> 3, 3 -> 2, 2 -> 1
    if (out.size() - n < bytes) {
      // The text's verdict comes first, as it did before the buffer ran out.
      if (declassified(invalid) != 0) return corrupt(in);
      return Error("base64: output buffer too small");
    }
    out[n++] = static_cast<std::uint8_t>(bits >> 16);
    if (bytes > 1) out[n++] = static_cast<std::uint8_t>(bits >> 8);
    if (bytes > 2) out[n++] = static_cast<std::uint8_t>(bits);
  }
  if (declassified(invalid) != 0) return corrupt(in);
  return n;
}

}  // namespace quorvane
