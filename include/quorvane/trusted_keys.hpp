// Trust in more than one key: a trusted keys file lists the keys whose
// signatures a verifier accepts, each under a name, and says which of them
// are revoked and for which dates the others vouch. The key that is to
// verify a signature is chosen by the signature's key ID.
//
// The file is text, one key a line:
//
//   # release keys of example.org
//   release-2025 RWQ...(56 characters)... valid-before=2026-06-01
//   release-2026 RWQ...(56 characters)... valid-after=2026-05-01
//   stolen-2024  RWQ...(56 characters)... revoked
//
// A name (one word of printable ASCII, shown to users), the 56-character
// public key string, then options separated by blanks. A line whose first
// non-blank character is "#" is a comment; blank lines are ignored. Dates are
// UTC, "YYYY-MM-DD" (the start of that day) or "YYYY-MM-DDTHH:MM:SSZ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/cxx20.hpp"
#include "quorvane/export.h"
#include "quorvane/public_key.hpp"
#include "quorvane/result.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"
#include "quorvane/stream.hpp"

namespace quorvane {

// One line of a trusted keys file.
struct TrustedKey {
  std::string Name;  // as the file gives it
  PublicKey Key;
  // No signature by this key verifies, whatever its date ("revoked").
  bool Revoked = false;
  // Seconds since the Unix epoch. A signature must be dated at or after
  // ValidAfter ("valid-after=DATE") and strictly before ValidBefore
  // ("valid-before=DATE"); with either set, an undated one is refused.
  std::optional<std::int64_t> ValidAfter;
  std::optional<std::int64_t> ValidBefore;
  std::size_t Line = 0;  // 1-based line of the file it came from

  bool Dated() const noexcept { return ValidAfter.has_value() || ValidBefore.has_value(); }

  // Whether this key vouches for a signature whose (verified) trusted
  // comment is trustedComment: its revocation, then its dates against the
  // comment's timestamp (TrustedCommentTimestamp). Errors: RevokedKey
  // ("quorvane: key NAME (ID X) is revoked"), OutsideValidity ("quorvane:
  // key NAME (ID X) vouches only for signatures dated before DATE; this one
  // is dated DATE", "... dated from DATE on; ...", "... only for dated
  // signatures; this trusted comment carries no timestamp").
  QUORVANE_EXPORT Status Admits(std::string_view trustedComment) const;
};

// The keys of one trusted keys file, looked up by key ID.
class TrustedKeySet {
 public:
  TrustedKeySet() = default;

  // Parses the text of a trusted keys file; source names it in the errors,
  // which are MalformedInput and read "quorvane: SOURCE:LINE: what is
  // wrong" (an unknown option, a bad date, a malformed key or name, an
  // option given twice, a key ID listed twice). The first fault fails the
  // whole text: a set is never made from part of a file.
  QUORVANE_EXPORT static Result<TrustedKeySet> Parse(std::string_view text,
                                                     std::string_view source = "trusted keys");

  // The key with this ID, or null.
  QUORVANE_EXPORT const TrustedKey* Find(std::uint64_t keyId) const noexcept;

  // The key that is to test signature: found by its key ID and not
  // revoked. Errors: UnknownKey ("quorvane: no key in SOURCE has key ID
  // X") and RevokedKey (as TrustedKey::Admits). Its dates can be judged
  // only once the trusted comment is verified: TrustedKey::Admits.
  QUORVANE_EXPORT Result<const TrustedKey*> KeyFor(const Signature& signature) const;

  // In the order of the file.
  const std::vector<TrustedKey>& Keys() const noexcept { return keys_; }
  std::size_t size() const noexcept { return keys_.size(); }
  bool empty() const noexcept { return keys_.empty(); }
  // What the errors call the file.
  const std::string& Source() const noexcept { return source_; }

 private:
  std::string source_;
  std::vector<TrustedKey> keys_;
  std::vector<std::pair<std::uint64_t, std::size_t>> byId_;  // sorted by key ID
};

// Reads and parses a trusted keys file; its errors name path. A file that
// cannot be read gives the file system's error ("open PATH: ..."), Io.
QUORVANE_EXPORT Result<TrustedKeySet> TrustedKeysFromFile(const std::string& path);

// What a verification against a set vouches for: the signature's kind and
// trusted comment, the key that vouched and, when the trusted comment has
// one, its timestamp.
struct TrustedVerified {
  std::uint16_t Algorithm = 0;
  std::string TrustedComment;
  TrustedKey Key;
  std::optional<std::int64_t> Timestamp;
};

// Verifies signature over the message against keys: the key is chosen by
// the signature's key ID (KeyFor), the signature verified with it as
// VerifySignature/VerifyStream/VerifyFile do (BadSignature, LegacyRefused,
// the stream's or file system's errors), and then the key's dates judged
// against the verified trusted comment (TrustedKey::Admits). A revoked or
// unknown key is refused before any byte is read.
QUORVANE_EXPORT Result<TrustedVerified> VerifySignature(const TrustedKeySet& keys,
                                                        std::span<const std::uint8_t> message,
                                                        const Signature& signature,
                                                        Accept accept = Accept::AnyKind);
QUORVANE_EXPORT Result<TrustedVerified> VerifyStream(const TrustedKeySet& keys, Stream& message,
                                                     const Signature& signature,
                                                     Accept accept = Accept::AnyKind);
QUORVANE_EXPORT Result<TrustedVerified> VerifyFile(const TrustedKeySet& keys,
                                                   const std::string& path,
                                                   const Signature& signature,
                                                   Accept accept = Accept::AnyKind);

// The parts of a trusted comment of the default form
// ("timestamp:SECONDS\tfilename:NAME", DefaultTrustedComment).

// The timestamp of a trusted comment that begins with "timestamp:" and a
// decimal number (ended by the comment's end or a tab); none otherwise, and
// none for a number that does not fit.
QUORVANE_EXPORT std::optional<std::int64_t> TrustedCommentTimestamp(std::string_view comment);

// The NAME of a trusted comment of the default form, or none.
QUORVANE_EXPORT std::optional<std::string> TrustedCommentFilename(std::string_view comment);

// Dates as the trusted keys file writes them and the program shows them.
// "YYYY-MM-DD" (the start of that day, UTC) or "YYYY-MM-DDTHH:MM:SSZ",
// years 0001 to 9999; none for anything else (a day the month lacks, 24:00,
// a leap second).
QUORVANE_EXPORT std::optional<std::int64_t> ParseUtcTime(std::string_view text);
// unixSeconds as "YYYY-MM-DDTHH:MM:SSZ" (ISO 8601, UTC).
QUORVANE_EXPORT std::string FormatUtcTime(std::int64_t unixSeconds);

}  // namespace quorvane
