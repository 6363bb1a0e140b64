/*
 * Converts a signature between its fields in memory and its text of four lines: untrusted comment,
 * base64 record, trusted comment, base64 comment signature. Rendering checks the tag, then writes
 * into a string whose exact size is computed first; parsing splits the text, decodes both base64
 * pieces and checks the tag last. The writing and reading helpers mirror each other field by
 * field, so a change of layout must be made in both. Neither direction verifies the two
 * signatures, which is left to verify.
 */
#include "quorvane/signature.hpp"

#include <array>
#include <vector>

#include "base64.hpp"
#include "bytes.hpp"
#include "envelope.hpp"
#include "nothrow.hpp"
#include "read.hpp"
#include "sign_internal.hpp"

namespace quorvane {
namespace {

// 2 bytes of tag, 8 of key ID and 64 of signature.
constexpr std::size_t kBlobSize = 74;
constexpr std::size_t kCommentSignatureSize = 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Everything but the two comments: prefixes, both base64 lines, four LFs.
constexpr std::size_t kFixedTextSize = kUntrustedCommentPrefix.size() + kTrustedPrefix.size() +
                                       base64EncodedLen(kBlobSize) +
                                       base64EncodedLen(kCommentSignatureSize) + 4;
// The prefixes take 19 and 17 characters, 74 bytes encode to 100 and 64 bytes to 88; with four LFs
// that makes 228.
static_assert(kFixedTextSize == 228);

bool knownAlgorithm(std::uint16_t a) { return a == AlgorithmLegacy || a == AlgorithmPrehashed; }

// The 74-byte record: algorithm tag, key ID, signature.
std::array<std::uint8_t, kBlobSize> writeRecord(const Signature& sig) {
  std::array<std::uint8_t, kBlobSize> out{};
  // The order of these calls is the layout, and parseRecord must read the fields in the same
  // order.
  ByteBuilder(out).u16(sig.Algorithm).u64(sig.KeyID).bytes(sig.Signature);
  return out;
}

// Reads a record into the algorithm, key ID and signature of sig; false
// when blob is not exactly one record long.
bool parseRecord(std::span<const std::uint8_t> blob, Signature& sig) {
  // The single reads are not tested; finished() answers for all of them at the end. On false, sig
  // may already be partly overwritten, so UnmarshalText passes a temporary.
  ByteReader r(blob);
  sig.Algorithm = r.u16();
  sig.KeyID = r.u64();
  r.copy(sig.Signature);
  return r.finished();
}

// The comment signature has no record of its own: its 64 bytes alone.
bool parseCommentSignature(std::span<const std::uint8_t> bytes, Signature& sig) {
  ByteReader r(bytes);
  r.copy(sig.CommentSignature);
  return r.finished();
}

}  // namespace

// Outside the unnamed namespace because checkComments limits the comments by it before signing.
// Comments of 5 and 3 bytes give 228 + 8 = 236.
std::size_t signatureTextSize(std::string_view trustedComment, std::string_view untrustedComment) {
  return kFixedTextSize + untrustedComment.size() + trustedComment.size();
}

namespace {

// The rendering itself; MarshalText has checked the tag.
std::string encodeSignature(const Signature& sig) {
  // The writes below go through a bare pointer without a bounds check, so this size must match the
  // pieces written to the byte.
  std::string out(signatureTextSize(sig.TrustedComment, sig.UntrustedComment), '\0');
  char* p = out.data();
  auto put = [&p](std::string_view s) { p = std::copy(s.begin(), s.end(), p); };
  put(kUntrustedCommentPrefix);
  put(sig.UntrustedComment);
  *p++ = '\n';
  base64Encode(writeRecord(sig), p);
  p += base64EncodedLen(kBlobSize);
  *p++ = '\n';
  put(kTrustedPrefix);
  put(sig.TrustedComment);
  *p++ = '\n';
  base64Encode(sig.CommentSignature, p);
  p += base64EncodedLen(kCommentSignatureSize);
  *p++ = '\n';
  return out;
}

// Removes every CR at the end, so "abc\r\r" becomes "abc" and a line of CRs alone becomes empty.
// This lets comment lines that end in CRLF parse; the base64 pieces go to the decoder untrimmed.
std::string_view trimTrailingCR(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::string> Signature::MarshalText() const {
  return nothrow([&]() -> Result<std::string> {
    if (!knownAlgorithm(Algorithm)) {
      return Error(ErrorKind::MalformedInput,
                   "quorvane: invalid signature algorithm " + std::to_string(Algorithm));
    }
    return encodeSignature(*this);
  });
}

Status Signature::UnmarshalText(std::string_view text) {
  return nothrow([&]() -> Status {
    // Four pieces: three lines, then everything after the third LF.
    std::string_view pieces[4];
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      // Fewer than three LFs is malformed. "a\nb\nc\nd\n" splits into "a", "b", "c" and "d\n": the
      // last piece keeps its LF and whatever follows it.
      const std::size_t lf = text.find('\n', start);
      if (lf == std::string_view::npos)
        return Error(ErrorKind::MalformedInput, "quorvane: invalid signature");
      pieces[i] = text.substr(start, lf - start);
      start = lf + 1;
    }
    pieces[3] = text.substr(start);

    const std::string_view untrusted = trimTrailingCR(pieces[0]);
    const std::string_view trusted = trimTrailingCR(pieces[2]);
    if (!untrusted.starts_with(kUntrustedCommentPrefix)) {
      return Error(ErrorKind::MalformedInput,
                   "quorvane: invalid signature: invalid untrusted comment");
    }
    if (!trusted.starts_with(kTrustedPrefix)) {
      return Error(ErrorKind::MalformedInput,
                   "quorvane: invalid signature: invalid trusted comment");
    }

    // Build the new record completely before touching this one.
    struct Signature parsed;
    std::vector<std::uint8_t> blob;
    if (Status st = base64DecodeInto(pieces[1], blob); !st.ok()) {
      return Error(ErrorKind::MalformedInput, "quorvane: invalid signature: " + st.error().text());
    }
    if (!parseRecord(blob, parsed)) {
      return Error(ErrorKind::MalformedInput,
                   "quorvane: invalid signature length " + std::to_string(blob.size()));
    }
    std::vector<std::uint8_t> commentSig;
    if (Status st = base64DecodeInto(pieces[3], commentSig); !st.ok()) {
      return Error(ErrorKind::MalformedInput, "quorvane: invalid signature: " + st.error().text());
    }
    if (!parseCommentSignature(commentSig, parsed)) {
      return Error(ErrorKind::MalformedInput, "quorvane: invalid comment signature length " +
                                                  std::to_string(commentSig.size()));
    }
    // Tested after both lengths, so a text with a wrong length and an unknown tag is reported for
    // its length.
    if (!knownAlgorithm(parsed.Algorithm)) {
      return Error(ErrorKind::MalformedInput, "quorvane: invalid signature: invalid algorithm " +
                                                  std::to_string(parsed.Algorithm));
    }

    // Cutting the prefixes stays in range because both were matched above. The strings are copies,
    // so the record does not depend on text once this returns.
    parsed.TrustedComment = std::string(trusted.substr(kTrustedPrefix.size()));
    parsed.UntrustedComment = std::string(untrusted.substr(kUntrustedCommentPrefix.size()));
    *this = std::move(parsed);
    return {};
  });
}

Result<Signature> SignatureFromFile(const std::string& path) {
  return nothrow([&]() -> Result<Signature> {
    Result<std::string> text = readWholeFile(path);
    if (!text.ok()) return text.error();
    Signature sig;
    if (Status st = sig.UnmarshalText(text.value()); !st.ok()) return st.error();
    return sig;
  });
}

}  // namespace quorvane
