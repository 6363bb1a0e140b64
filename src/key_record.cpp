/*
 * Converts keys and secret key records to and from their fixed byte layouts. The order of the
 * reader and builder calls is the format itself, so a parser and its writer must change together.
 * For writing, a key becomes plain bytes, then a key section, then a record that text() turns into
 * file contents; reading runs the other way. Parsing judges length at most: tags, limits and
 * checksums are left to the callers.
 */
#include "key_record.hpp"

#include <algorithm>

#include "base64.hpp"
#include "bytes.hpp"
#include "declassify.hpp"

namespace quorvane {

// 158 bytes make 53 base64 groups, 212 characters, which with the 49 of the comment line give 261;
// text() relies on this to fill its buffer exactly.
static_assert(SecretKeyRecord::kComment.size() + base64EncodedLen(SecretKeyRecord::kSize) ==
              SecretKeyRecord::kTextSize);

PlainKey plainKeyOf(const PrivateKey& key) {
  PlainKey plain;
  ByteBuilder(plain.bytes).u64(key.ID()).bytes(key.Bytes().bytes);
  return plain;
}

Result<PrivateKey> privateKeyOf(const PlainKey& plain) {
  ByteReader r(plain.bytes);
  const std::uint64_t id = declassified(r.u64());
  SecretArray<64> bytes;
  r.copy(bytes.bytes);
  // The key ID and the public half are what the public key file holds: only
  // the seed is secret.
  declassify(bytes.data() + 32, 32);
  return PrivateKey::FromParts(id, bytes);
}

KeySection KeySection::parse(std::span<const std::uint8_t, kSize> bytes) {
  KeySection section;
  ByteReader r(bytes);
  r.copy(section.plain.bytes);
  r.copy(section.checksum.bytes);
  return section;
}

SecretArray<KeySection::kSize> KeySection::write() const {
  SecretArray<kSize> out;
  ByteBuilder(out.bytes).bytes(plain.bytes).bytes(checksum.bytes);
  return out;
}

std::optional<SecretKeyRecord> SecretKeyRecord::parse(std::span<const std::uint8_t> blob) {
  SecretKeyRecord record;
  ByteReader r(blob);
  record.algorithm = r.u16();
  record.kdf = r.u16();
  record.checksumAlgorithm = r.u16();
  r.copy(record.salt);
  record.opsLimit = r.u64();
  record.memLimit = r.u64();
  r.copy(record.section.bytes);
  // The fields add up to 158 bytes, so a blob that is too short and one with bytes left over are
  // both refused here.
  if (!r.finished()) return std::nullopt;
  return record;
}

std::optional<std::uint16_t> SecretKeyRecord::kdfOf(std::span<const std::uint8_t> blob) {
  ByteReader r(blob);
  r.u16();  // the key algorithm, not looked at
  const std::uint16_t kdf = r.u16();
  // Tests ok(), not finished(): bytes after the tag are expected when a whole record is passed.
  if (!r.ok()) return std::nullopt;
  return kdf;
}

SecretArray<SecretKeyRecord::kSize> SecretKeyRecord::write() const {
  SecretArray<kSize> out;
  ByteBuilder(out.bytes)
      .u16(algorithm)
      .u16(kdf)
      .u16(checksumAlgorithm)
      .bytes(salt)
      .u64(opsLimit)
      .u64(memLimit)
      .bytes(section.bytes);
  return out;
}

SecretBytes SecretKeyRecord::text() const {
  const SecretArray<kSize> blob = write();
  SecretBytes out(kTextSize);
  std::copy(kComment.begin(), kComment.end(), out.begin());
  base64Encode(blob.bytes, reinterpret_cast<char*>(out.data() + kComment.size()));
  return out;
}

}  // namespace quorvane
