/*
 * Converts bytes to padded base64 text and back. Encoding turns three bytes at a time into four
 * characters; the string overload sizes its buffer first and lets the pointer overload fill it.
 * Decoding gathers four characters per group, looks each up in a table built at compile time, and
 * writes a group's bytes only once the group is complete and fits. A fault in a later group
 * therefore leaves earlier bytes in the output.
 */
#include "base64.hpp"

#include <array>
#include <string>

namespace quorvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeMap() {
  std::array<std::uint8_t, 256> map{};
  // Zero is the value of 'A', so unused entries need a marker outside 0 to 63. '=' and line breaks
  // keep it too.
  for (auto& v : map) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) map[static_cast<unsigned char>(kAlphabet[i])] = i;
  return map;
}

constexpr std::array<std::uint8_t, 256> kDecodeMap = makeDecodeMap();

bool isLineBreak(char c) noexcept { return c == '\r' || c == '\n'; }

Error corrupt(std::size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

void base64Encode(std::span<const std::uint8_t> in, char* out) noexcept {
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = kAlphabet[(v >> 18) & 0x3F];
    *out++ = kAlphabet[(v >> 12) & 0x3F];
    *out++ = kAlphabet[(v >> 6) & 0x3F];
    *out++ = kAlphabet[v & 0x3F];
  }
  std::size_t rest = in.size() - i;
  if (rest == 0) return;
  // The missing bytes count as zero bits: the single byte 0x41 gives indexes 16 and 16, hence
  // "QQ==".
  std::uint32_t v = std::uint32_t{in[i]} << 16;
  if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
  *out++ = kAlphabet[(v >> 18) & 0x3F];
  *out++ = kAlphabet[(v >> 12) & 0x3F];
  *out++ = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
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

  while (true) {
    // Gather one group of up to four data characters.
    std::uint8_t group[4] = {0, 0, 0, 0};
    std::size_t count = 0;  // data characters in this group
    bool padded = false;
    while (count < 4) {
      while (si < len && isLineBreak(in[si])) ++si;
      if (si == len) {
        // Input may end only between groups, so empty input or line breaks alone decode to 0
        // bytes.
        if (count == 0) return n;
        return corrupt(len - count);
      }
      const char c = in[si++];
      const std::uint8_t v = kDecodeMap[static_cast<unsigned char>(c)];
      if (v != kInvalid) {
        group[count++] = v;
        continue;
      }
      if (c != '=') return corrupt(si - 1);
      // Padding: only the third or fourth character of a group may be "=".
      if (count < 2) return corrupt(si - 1);
      if (count == 2) {
        // A third-place "=" needs a second one.
        while (si < len && isLineBreak(in[si])) ++si;
        if (si == len) return corrupt(len);
        if (in[si] != '=') return corrupt(si - 1);
        ++si;
      }
      // Only line breaks may follow complete padding.
      while (si < len && isLineBreak(in[si])) ++si;
      // Padding ends the whole input, so a second base64 text appended after it is refused.
      if (si < len) return corrupt(si);
      padded = true;
      break;
    }

    const std::size_t bytes = count - 1;  // 4 -> 3, 3 -> 2, 2 -> 1
    // n never exceeds out.size(), so the subtraction cannot wrap.
    if (out.size() - n < bytes) return Error("base64: output buffer too small");
    const std::uint32_t v = (std::uint32_t{group[0]} << 18) | (std::uint32_t{group[1]} << 12) |
                            (std::uint32_t{group[2]} << 6) | group[3];
    out[n++] = static_cast<std::uint8_t>(v >> 16);
    // Leftover low bits are dropped unchecked: "QQ==" and "QR==" both decode to 0x41.
    if (bytes > 1) out[n++] = static_cast<std::uint8_t>(v >> 8);
    if (bytes > 2) out[n++] = static_cast<std::uint8_t>(v);
    if (padded) return n;
  }
}

}  // namespace quorvane
