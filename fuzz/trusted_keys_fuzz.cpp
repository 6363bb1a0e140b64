// Trusted keys texts: whatever parses holds only keys that can be found by
// their IDs, with printable names, and writes back into a text that parses
// to the same keys; whatever fails is MalformedInput and names a line the
// text has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "quorvane/trusted_keys.hpp"

namespace {

// Counts LF bytes, plus one for a last line without its LF: "a\nb" gives 2, "a\n" gives 1 and
// empty text gives 0.
std::size_t lineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
         (text.empty() || text.back() == '\n' ? 0 : 1);
}

std::string written(const quorvane::TrustedKey& key) {
  std::string line = key.Name + " " + key.Key.String();
  if (key.Revoked) line += " revoked";
  if (key.ValidAfter) line += " valid-after=" + quorvane::FormatUtcTime(*key.ValidAfter);
  if (key.ValidBefore) line += " valid-before=" + quorvane::FormatUtcTime(*key.ValidBefore);
  return line + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quorvane::Result<quorvane::TrustedKeySet> set = quorvane::TrustedKeySet::Parse(text, "f");
  if (!set) {
    FUZZ_CHECK(set.error().kind() == quorvane::ErrorKind::MalformedInput);
    const std::string& e = set.error().text();
    FUZZ_CHECK(e.starts_with("quorvane: f:"));
    // The prefix checked above is 12 characters long because Parse was given the name "f"; another
    // name would move this offset. stoul reads the digits there and stops at the first other
    // character.
    const std::size_t line = std::stoul(e.substr(12));
    FUZZ_CHECK(line >= 1 && line <= lineCount(text));
    return 0;
  }
  std::string again;
  std::size_t previous = 0;
  for (const quorvane::TrustedKey& key : set->Keys()) {
    // Compares addresses, not contents, so two entries sharing an ID would fail here: Find can
    // return only one of them.
    FUZZ_CHECK(set->Find(key.Key.ID()) == &key);
    FUZZ_CHECK(!key.Name.empty() && !key.Name.starts_with("#"));
    // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E).
    FUZZ_CHECK(
        std::all_of(key.Name.begin(), key.Name.end(), [](char c) { return c > ' ' && c < 0x7F; }));
    // Strictly rising from 0, so lines count from 1 and no line yields two keys.
    FUZZ_CHECK(key.Line > previous && key.Line <= lineCount(text));
    previous = key.Line;
    again += written(key);
  }
  quorvane::Result<quorvane::TrustedKeySet> reparsed = quorvane::TrustedKeySet::Parse(again, "f");
  FUZZ_CHECK(reparsed.ok());
  FUZZ_CHECK(reparsed->size() == set->size());
  for (std::size_t i = 0; i < set->size(); ++i) {
    const quorvane::TrustedKey& a = set->Keys()[i];
    const quorvane::TrustedKey& b = reparsed->Keys()[i];
    FUZZ_CHECK(a.Name == b.Name && a.Key == b.Key && a.Revoked == b.Revoked);
    FUZZ_CHECK(a.ValidAfter == b.ValidAfter && a.ValidBefore == b.ValidBefore);
  }
  return 0;
}
