// Unencrypted secret key texts and the encryption test that picks between
// parsing and decrypting. What parses renders back to a 261-byte text that
// parses to the same key; IsEncrypted and the "encrypted" refusal of
// UnmarshalText agree; failures leave the record alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "envelope.hpp"
#include "quorvane/private_key.hpp"

namespace {

// The same key every time: a seed of 0xA5 bytes.
class FixedRandom final : public quorvane::Stream {
 public:
  quorvane::ReadResult Read(std::span<std::uint8_t> buffer) override {
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xA5});
    return {buffer.size(), false, std::nullopt};
  }
};

quorvane::PrivateKey sentinel() {
  FixedRandom random;
  quorvane::Result<quorvane::KeyPair> pair = quorvane::GenerateKey(random);
  FUZZ_CHECK(pair.ok());
  return pair->privateKey;
}

bool same(const quorvane::PrivateKey& a, const quorvane::PrivateKey& b) {
  return a.ID() == b.ID() && a.Bytes().bytes == b.Bytes().bytes;
}

std::uint16_t tagAt(const std::vector<std::uint8_t>& blob, std::size_t at) {
  return static_cast<std::uint16_t>(blob[at] | (blob[at + 1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool encrypted = quorvane::IsEncrypted(text);
  quorvane::PrivateKey key = sentinel();
  quorvane::Status st = key.UnmarshalText(text);

  // What the record holds decides both answers; look at it independently.
  std::vector<std::uint8_t> blob;
  const bool decodes = quorvane::decodeKeyText(text, blob).ok();
  const bool scryptTag = decodes && blob.size() >= 4 && tagAt(blob, 2) == quorvane::KdfScrypt;
  FUZZ_CHECK(encrypted == scryptTag);
  const bool refusedAsEncrypted =
      !st.ok() && st.error().text() == "quorvane: private key is encrypted";
  FUZZ_CHECK(refusedAsEncrypted ==
             (encrypted && blob.size() == 158 && tagAt(blob, 0) == quorvane::KeyAlgorithmEd25519));

  if (!st.ok()) {
    FUZZ_CHECK(same(key, sentinel()));
    FUZZ_CHECK(refusedAsEncrypted ||
               st.error().text().starts_with("quorvane: invalid private key"));
    return 0;
  }
  FUZZ_CHECK(!encrypted);

  quorvane::Result<quorvane::SecretBytes> written = key.MarshalText();
  FUZZ_CHECK(written.ok());
  std::string_view out = quorvane::AsText(written.value());
  FUZZ_CHECK(out.size() == 261);
  FUZZ_CHECK(out.starts_with("untrusted comment: quorvane encrypted secret key\n"));
  FUZZ_CHECK(!quorvane::IsEncrypted(out));
  quorvane::PrivateKey again;
  FUZZ_CHECK(again.UnmarshalText(out).ok());
  FUZZ_CHECK(same(again, key));
  const quorvane::PublicKey pub = key.Public();
  FUZZ_CHECK(pub.ID() == key.ID());
  FUZZ_CHECK(std::equal(pub.Bytes().begin(), pub.Bytes().end(), key.Bytes().bytes.begin() + 32));
  return 0;
}
