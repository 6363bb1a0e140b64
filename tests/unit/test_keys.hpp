// Fixed keys and scripted streams shared by the library's unit tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/private_key.hpp"
#include "quorvane/stream.hpp"
#include "test_bytes.hpp"

namespace quorvane::testing {

inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

// Ed25519 test 1 of RFC 8032: seed, public key, signature of the empty message.
inline constexpr std::string_view kRfcSeed =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr std::string_view kRfcPublic =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr std::string_view kRfcEmptySignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
    "d25bf5f0595bbe24655141438e7a100b";
// First 8 bytes of BLAKE2b-256 of kRfcPublic, little-endian.
inline constexpr std::uint64_t kRfcKeyId = 0xE10B684930AC4978;

// One step of a scripted stream: the bytes handed out and what comes with them.
struct Chunk {
  Chunk(std::string d, bool end = false, std::optional<Error> err = std::nullopt)
      : data(std::move(d)), eof(end), error(std::move(err)) {}
  std::string data;
  bool eof;
  std::optional<Error> error;
};

// Hands out its chunks one per Read (cut to the caller's buffer), then ends.
class ScriptedStream final : public Stream {
 public:
  explicit ScriptedStream(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) {}

  ReadResult Read(std::span<std::uint8_t> buffer) override {
    if (next_ == chunks_.size()) return {0, true, std::nullopt};
    Chunk& c = chunks_[next_];
    std::size_t n = std::min(buffer.size(), c.data.size() - pos_);
    std::copy_n(c.data.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
    if (pos_ < c.data.size()) return {n, false, std::nullopt};
    ++next_;
    pos_ = 0;
    return {n, c.eof, c.error};
  }

 private:
  std::vector<Chunk> chunks_;
  std::size_t next_ = 0;
  std::size_t pos_ = 0;
};

// The key pair GenerateKey makes from a fixed seed.
inline KeyPair keyPairFromSeed(std::span<const std::uint8_t> seed) {
  ScriptedStream source({Chunk{std::string(seed.begin(), seed.end())}});
  return GenerateKey(source).value();
}

inline KeyPair rfcKeyPair() { return keyPairFromSeed(fromHex(kRfcSeed)); }

inline KeyPair keyPairFromByte(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(fill);
  return keyPairFromSeed(seed);
}

// Drains a stream to its end (or first error) and returns what it handed out.
inline std::string drain(Stream& s) {
  std::string out;
  std::array<std::uint8_t, 7> buf;  // small, so reads are split
  for (;;) {
    ReadResult r = s.Read(buf);
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.eof || r.error) return out;
  }
}

}  // namespace quorvane::testing
