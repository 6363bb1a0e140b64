// The base64 decoder against a plain byte-at-a-time model of its rules (what
// is accepted, what it decodes to, and the offset of every fault), plus the
// round trips: encode then decode gives the bytes back, and decode then
// encode gives the canonical form of the accepted text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base64.hpp"
#include "check.hpp"

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

int value(char c) {
  std::size_t i = kAlphabet.find(c);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

struct Model {
  std::optional<std::size_t> faultAt;  // set when the text is rejected
  std::vector<std::uint8_t> bytes;     // what an accepted text decodes to
};

// Group by group, the slow way: every byte is looked at once, in order.
Model decodeModel(std::string_view in) {
  Model m;
  std::size_t si = 0;
  auto fail = [&](std::size_t at) {
    m.faultAt = at;
    return m;
  };
  for (;;) {
    int group[4] = {0, 0, 0, 0};
    std::size_t have = 0;
    bool padded = false;
    while (have < 4) {
      if (si == in.size()) {
        if (have == 0) return m;
        return fail(si - have);
      }
      char c = in[si++];
      if (isLineBreak(c)) continue;
      if (int v = value(c); v >= 0) {
        group[have++] = v;
        continue;
      }
      if (c != '=' || have < 2) return fail(si - 1);
      if (have == 2) {
        while (si < in.size() && isLineBreak(in[si])) ++si;
        if (si == in.size()) return fail(in.size());
        if (in[si] != '=') return fail(si - 1);
        ++si;
      }
      while (si < in.size() && isLineBreak(in[si])) ++si;
      if (si < in.size()) return fail(si);
      padded = true;
      break;
    }
    std::uint32_t v = (static_cast<std::uint32_t>(group[0]) << 18) |
                      (static_cast<std::uint32_t>(group[1]) << 12) |
                      (static_cast<std::uint32_t>(group[2]) << 6) |
                      static_cast<std::uint32_t>(group[3]);
    m.bytes.push_back(static_cast<std::uint8_t>(v >> 16));
    if (have >= 3) m.bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    if (have == 4) m.bytes.push_back(static_cast<std::uint8_t>(v));
    if (padded) return m;
  }
}

// An accepted text without its line breaks and with the unused low bits of
// a padded last group cleared: what the encoder writes for the same bytes.
std::string canonical(std::string_view in) {
  std::string s;
  for (char c : in)
    if (!isLineBreak(c)) s += c;
  if (s.size() >= 4 && s.back() == '=') {
    bool two = s[s.size() - 2] == '=';
    std::size_t last = s.size() - (two ? 3 : 2);
    int keep = two ? 0x30 : 0x3C;
    s[last] = kAlphabet[static_cast<std::size_t>(value(s[last]) & keep)];
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Decoding: the same verdict, bytes and fault offset as the model.
  std::vector<std::uint8_t> out(quorvane::base64DecodedMaxLen(size) + 1, 0xA5);
  std::span<std::uint8_t> room(out.data(), quorvane::base64DecodedMaxLen(size));
  quorvane::Result<std::size_t> n = quorvane::base64Decode(text, room);
  FUZZ_CHECK(out.back() == 0xA5);  // nothing written past the room the header promises
  Model model = decodeModel(text);
  if (model.faultAt) {
    FUZZ_CHECK(!n.ok());
    FUZZ_CHECK(n.error().text() ==
               "illegal base64 data at input byte " + std::to_string(*model.faultAt));
  } else {
    FUZZ_CHECK(n.ok());
    FUZZ_CHECK(n.value() == model.bytes.size());
    FUZZ_CHECK(std::equal(model.bytes.begin(), model.bytes.end(), out.begin()));
    std::string again =
        quorvane::base64Encode(std::span<const std::uint8_t>(out.data(), n.value()));
    FUZZ_CHECK(again == canonical(text));
  }

  // Encoding: any bytes come back unchanged, from a text of the expected length.
  std::span<const std::uint8_t> raw(data, size);
  std::string encoded = quorvane::base64Encode(raw);
  FUZZ_CHECK(encoded.size() == quorvane::base64EncodedLen(size));
  std::vector<std::uint8_t> back;
  FUZZ_CHECK(quorvane::base64DecodeInto(encoded, back).ok());
  FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), data));
  return 0;
}
