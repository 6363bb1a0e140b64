// Public key texts: whatever parses renders back through MarshalText and
// parses to the same record; whatever fails leaves the record alone and says
// why in the library's words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "quorvane/public_key.hpp"

namespace {

quorvane::PublicKey sentinel() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(0x5A);
  return {0x0123456789ABCDEF, bytes};
}

bool same(const quorvane::PublicKey& a, const quorvane::PublicKey& b) {
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quorvane::PublicKey key = sentinel();
  quorvane::Status st = key.UnmarshalText(text);
  if (!st.ok()) {
    FUZZ_CHECK(same(key, sentinel()));
    FUZZ_CHECK(st.error().text().starts_with("quorvane: invalid public key"));
    return 0;
  }

  quorvane::Result<std::string> written = key.MarshalText();
  FUZZ_CHECK(written.ok());
  const std::string& out = written.value();
  FUZZ_CHECK(out.size() >= 98 && out.size() <= 113);
  FUZZ_CHECK(out.starts_with("untrusted comment: quorvane public key: "));
  FUZZ_CHECK(out.ends_with("\n" + key.String()));
  FUZZ_CHECK(key.String().size() == 56 && key.String().starts_with("RW"));

  quorvane::PublicKey again;
  FUZZ_CHECK(again.UnmarshalText(out).ok());
  FUZZ_CHECK(same(again, key));
  quorvane::PublicKey bare;
  FUZZ_CHECK(bare.UnmarshalText(key.String()).ok());
  FUZZ_CHECK(same(bare, key));
  return 0;
}
