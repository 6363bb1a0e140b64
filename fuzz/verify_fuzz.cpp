// Verification of arbitrary signature texts against a fixed test key.
// Input: one byte n, then a message of n bytes (fewer if the input ends),
// then the signature text.
//
// Never crashes, and answers true only for a signature the test key really
// made: Ed25519 signing is deterministic and the verifier rejects other
// encodings, so an accepted text must carry exactly the signatures that the
// secret key gives for the message (or its digest) and for the comment.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"

namespace {

// An unencrypted secret key made by the program (-G -W) for these runs only.
constexpr std::string_view kSecretKeyText =
    "untrusted comment: quorvane encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA8u1xs7IT+hpaDSnafii5"
    "G5ZxhyaTyK79exASVM8noa28Ou0AZCOO2KNLQmFiZmT1EERwFMQtOOE7RRQA3XLDl8nocPdReEBXAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";

const quorvane::PrivateKey& testKey() {
  static const quorvane::PrivateKey key = [] {
    quorvane::PrivateKey k;
    if (!k.UnmarshalText(kSecretKeyText).ok() || sodium_init() < 0) __builtin_trap();
    return k;
  }();
  return key;
}

using Sig = std::array<std::uint8_t, crypto_sign_BYTES>;

Sig signBytes(std::span<const std::uint8_t> message) {
  Sig s{};
  crypto_sign_detached(s.data(), nullptr, message.data(), message.size(), testKey().Bytes().data());
  return s;
}

std::array<std::uint8_t, 64> digest(std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 64> d{};
  crypto_generichash(d.data(), d.size(), message.data(), message.size(), nullptr, 0);
  return d;
}

// Hands the message out in small pieces, so the Reader hashes across reads.
class PieceStream final : public quorvane::Stream {
 public:
  explicit PieceStream(std::span<const std::uint8_t> data) : data_(data) {}
  quorvane::ReadResult Read(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min({buffer.size(), data_.size() - pos_, std::size_t{7}});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
    return {n, pos_ == data_.size(), std::nullopt};
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// The signatures an accepted text must carry; signedMessage is what the
// first signature covers.
void checkMadeByTestKey(std::string_view text, std::span<const std::uint8_t> signedMessage) {
  quorvane::Signature sig;
  FUZZ_CHECK(sig.UnmarshalText(text).ok());
  FUZZ_CHECK(sig.KeyID == testKey().ID());
  FUZZ_CHECK(sig.Signature == signBytes(signedMessage));
  std::vector<std::uint8_t> comment(sig.Signature.begin(), sig.Signature.end());
  comment.insert(comment.end(), sig.TrustedComment.begin(), sig.TrustedComment.end());
  FUZZ_CHECK(sig.CommentSignature == signBytes(comment));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t messageLen = std::min<std::size_t>(data[0], size - 1);
  std::span<const std::uint8_t> message(data + 1, messageLen);
  std::string_view text(reinterpret_cast<const char*>(data + 1 + messageLen),
                        size - 1 - messageLen);
  const quorvane::PublicKey publicKey = testKey().Public();
  const std::array<std::uint8_t, 64> hashed = digest(message);

  const bool whole = quorvane::Verify(publicKey, message, text);
  if (whole) {
    quorvane::Signature sig;
    FUZZ_CHECK(sig.UnmarshalText(text).ok());
    if (sig.Algorithm == quorvane::AlgorithmPrehashed)
      checkMadeByTestKey(text, hashed);
    else
      checkMadeByTestKey(text, message);
  }
  // The calls on a parsed record agree with the ones on the text, and
  // vouch for exactly the record's kind and trusted comment.
  quorvane::Signature parsed;
  const bool parses = parsed.UnmarshalText(text).ok();
  if (parses) {
    quorvane::Result<quorvane::Verified> v = quorvane::VerifySignature(publicKey, message, parsed);
    FUZZ_CHECK(v.ok() == whole);
    if (v.ok()) {
      FUZZ_CHECK(v->Algorithm == parsed.Algorithm);
      FUZZ_CHECK(v->TrustedComment == parsed.TrustedComment);
    }
    PieceStream again(message);
    FUZZ_CHECK(quorvane::VerifyStream(publicKey, again, parsed).ok() == whole);
  }

  PieceStream stream(message);
  std::unique_ptr<quorvane::Reader> reader = quorvane::NewReader(stream);
  std::array<std::uint8_t, 64> buffer{};
  for (;;) {
    quorvane::ReadResult r = reader->Read(buffer);
    FUZZ_CHECK(!r.error);
    if (r.eof) break;
  }
  // The Reader always tests its digest, whatever the tag says.
  const bool streamed = reader->Verify(publicKey, text);
  if (streamed) checkMadeByTestKey(text, hashed);
  if (parses) FUZZ_CHECK(reader->VerifySignature(publicKey, parsed).ok() == streamed);
  return 0;
}
