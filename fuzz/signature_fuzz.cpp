// Signature texts: whatever parses renders back (at the exact size) and
// parses to an equal record; whatever fails leaves the record alone and
// reports in the library's words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "quorvane/signature.hpp"

namespace {

quorvane::Signature sentinel() {
  quorvane::Signature s;
  s.Algorithm = 0x1234;
  s.KeyID = 42;
  s.TrustedComment = "kept";
  s.UntrustedComment = "also kept";
  s.Signature.fill(0x11);
  s.CommentSignature.fill(0x22);
  return s;
}

bool same(const quorvane::Signature& a, const quorvane::Signature& b) {
  return a.Algorithm == b.Algorithm && a.KeyID == b.KeyID && a.TrustedComment == b.TrustedComment &&
         a.UntrustedComment == b.UntrustedComment && a.Signature == b.Signature &&
         a.CommentSignature == b.CommentSignature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quorvane::Signature sig = sentinel();
  quorvane::Status st = sig.UnmarshalText(text);
  if (!st.ok()) {
    FUZZ_CHECK(same(sig, sentinel()));
    FUZZ_CHECK(st.error().text().starts_with("quorvane: invalid "));
    return 0;
  }
  FUZZ_CHECK(sig.Algorithm == quorvane::AlgorithmLegacy ||
             sig.Algorithm == quorvane::AlgorithmPrehashed);
  // Parsed comments end at their line: no LF inside, no CR at the end.
  FUZZ_CHECK(sig.TrustedComment.find('\n') == std::string::npos);
  FUZZ_CHECK(sig.UntrustedComment.find('\n') == std::string::npos);
  FUZZ_CHECK(!sig.TrustedComment.ends_with('\r') && !sig.UntrustedComment.ends_with('\r'));

  quorvane::Result<std::string> written = sig.MarshalText();
  FUZZ_CHECK(written.ok());
  FUZZ_CHECK(written->size() == 228 + sig.TrustedComment.size() + sig.UntrustedComment.size());
  FUZZ_CHECK(written->ends_with("==\n"));
  quorvane::Signature again;
  FUZZ_CHECK(again.UnmarshalText(written.value()).ok());
  FUZZ_CHECK(same(again, sig));
  return 0;
}
