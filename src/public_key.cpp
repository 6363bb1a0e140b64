/*
 * Converts Ed25519 public keys to and from text. Writing packs the key into a fixed-size record
 * and encodes it as base64, which MarshalText puts under a comment line with the key ID. Reading
 * runs the other way: decodeKeyText yields the bytes, parseRecord checks their length, and
 * UnmarshalText checks the algorithm before it replaces the key.
 */
#include "quorvane/public_key.hpp"

#include <array>
#include <optional>
#include <vector>

#include "base64.hpp"
#include "bytes.hpp"
#include "envelope.hpp"
#include "nothrow.hpp"
#include "quorvane/hex.hpp"
#include "read.hpp"

namespace quorvane {
namespace {

// 2 bytes of tag, 8 of ID and 32 of key; 42 divides by 3, so base64 gives 56 characters without
// padding.
constexpr std::size_t kBlobSize = 42;
constexpr CommentLine kCommentLine("quorvane public key: ");
constexpr std::string_view kCommentPrefix = kCommentLine;
constexpr std::size_t kMaxTextSize = kCommentPrefix.size() + 16 + 1 + 56;  // 113

// The 42-byte record: algorithm tag, key ID, public key.
struct Record {
  std::uint16_t algorithm = KeyAlgorithmEd25519;
  PublicKey key;
};

std::array<std::uint8_t, kBlobSize> writeRecord(const Record& record) {
  std::array<std::uint8_t, kBlobSize> out{};
  ByteBuilder(out).u16(record.algorithm).u64(record.key.ID()).bytes(record.key.Bytes());
  return out;
}

// The record blob holds, or nothing when blob is not exactly one record long.
std::optional<Record> parseRecord(std::span<const std::uint8_t> blob) {
  Record record;
  ByteReader r(blob);
  record.algorithm = r.u16();
  const std::uint64_t id = r.u64();
  std::array<std::uint8_t, 32> key{};
  r.copy(key);
  record.key = PublicKey(id, key);
  // The fields are read first and the length is judged once, here, so record must not be used
  // before this check. The algorithm is left to the caller.
  if (!r.finished()) return std::nullopt;
  return record;
}

// Appends the 56-character string form of key to out.
void appendString(const PublicKey& key, std::string& out) {
  const std::size_t at = out.size();
  // Grown first because base64Encode writes through a bare pointer. After MarshalText's 57
  // characters of comment and newline, at is 57 and the size becomes 113.
  out.resize(at + base64EncodedLen(kBlobSize));
  base64Encode(writeRecord({KeyAlgorithmEd25519, key}), out.data() + at);
}

}  // namespace

std::string PublicKey::String() const {
  std::string s;
  appendString(*this, s);
  return s;
}

// The text ends with the base64; no newline follows it.
Result<std::string> PublicKey::MarshalText() const {
  return nothrow([&]() -> Result<std::string> {
    std::string text;
    text.reserve(kMaxTextSize);
    text += kCommentPrefix;
    text += UpperHex(ID());
    text += '\n';
    appendString(*this, text);
    return text;
  });
}

Status PublicKey::UnmarshalText(std::string_view text) {
  return nothrow([&]() -> Status {
    std::vector<std::uint8_t> blob;
    if (Status st = decodeKeyText(text, blob); !st.ok()) {
      return Error(ErrorKind::MalformedInput, "quorvane: invalid public key: " + st.error().text());
    }
    const std::optional<Record> record = parseRecord(blob);
    if (!record) {
      return Error(ErrorKind::MalformedInput,
                   "quorvane: invalid public key length " + std::to_string(blob.size()));
    }
    if (record->algorithm != KeyAlgorithmEd25519) {
      return Error(ErrorKind::MalformedInput,
                   "quorvane: invalid public key algorithm " + std::to_string(record->algorithm));
    }
    *this = record->key;
    return {};
  });
}

Result<PublicKey> PublicKeyFromFile(const std::string& path) {
  return nothrow([&]() -> Result<PublicKey> {
    Result<std::string> text = readWholeFile(path);
    if (!text.ok()) return text.error();
    PublicKey key;
    // UnmarshalText's error is passed on as it is, without the path.
    if (Status st = key.UnmarshalText(text.value()); !st.ok()) return st.error();
    return key;
  });
}

}  // namespace quorvane
