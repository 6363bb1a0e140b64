#include "quorvane/public_key.hpp"

#include <array>
#include <vector>

#include "base64.hpp"
#include "bytes.hpp"
#include "envelope.hpp"
#include "file.hpp"
#include "hex.hpp"

namespace quorvane {
namespace {

constexpr std::size_t kBlobSize = 42;
constexpr std::string_view kCommentPrefix = "untrusted comment: quorvane public key: ";
constexpr std::size_t kMaxTextSize = kCommentPrefix.size() + 16 + 1 + 56;  // 113

}  // namespace

namespace {

// Appends the 56-character string form of key to out.
void appendString(const PublicKey& key, std::string& out) {
  std::array<std::uint8_t, kBlobSize> blob{};
  ByteBuilder(blob).u16(KeyAlgorithmEd25519).u64(key.id).bytes(key.bytes);
  const std::size_t at = out.size();
  out.resize(at + base64EncodedLen(kBlobSize));
  base64Encode(blob, out.data() + at);
}

}  // namespace

std::string PublicKey::String() const {
  std::string s;
  appendString(*this, s);
  return s;
}

Result<std::string> PublicKey::MarshalText() const {
  std::string text;
  text.reserve(kMaxTextSize);
  text += kCommentPrefix;
  text += upperHex(id);
  text += '\n';
  appendString(*this, text);
  return text;
}

Status PublicKey::UnmarshalText(std::string_view text) {
  std::vector<std::uint8_t> blob;
  if (Status st = decodeKeyText(text, blob); !st.ok()) {
    return Error("quorvane: invalid public key: " + st.error().text());
  }
  if (blob.size() != kBlobSize) {
    return Error("quorvane: invalid public key length " + std::to_string(blob.size()));
  }
  ByteReader r(blob);
  const std::uint16_t algorithm = r.u16();
  if (algorithm != KeyAlgorithmEd25519) {
    return Error("quorvane: invalid public key algorithm " + std::to_string(algorithm));
  }
  id = r.u64();
  r.copy(bytes);
  return {};
}

Result<PublicKey> PublicKeyFromFile(const std::string& path) {
  Result<std::string> text = readWholeFile(path);
  if (!text.ok()) return text.error();
  PublicKey key;
  if (Status st = key.UnmarshalText(text.value()); !st.ok()) return st.error();
  return key;
}

}  // namespace quorvane
