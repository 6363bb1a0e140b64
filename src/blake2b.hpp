// BLAKE2b (RFC 7693, unkeyed): the streaming 512-bit hash that signatures
// cover, and one-shot 256-bit digests for key IDs and key checksums.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "quorvane/result.hpp"

namespace quorvane {

using Digest512 = std::array<std::uint8_t, 64>;
using Digest256 = std::array<std::uint8_t, 32>;

// A running BLAKE2b-512 hash. Digest() finalises a copy of the state, so the
// hash can be read any number of times and fed more bytes afterwards. Until
// the process has chosen between OpenSSL's and libsodium's hash (see
// blake2b512Engine), it runs both and times them on its large updates.
// Nothing throws: a hash that could not be set up, or could not take bytes
// in, reports so from status() and Digest() ("quorvane: BLAKE2b-512: Cannot
// allocate memory"), and ignores further bytes.
class Blake2b512 {
 public:
  static constexpr std::size_t kDigestSize = 64;

  Blake2b512() noexcept;
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;

  Status status() const;
  void Update(std::span<const std::uint8_t> data) noexcept;
  Result<Digest512> Digest() const;

 private:
  bool updateOpenSsl(std::span<const std::uint8_t> data) noexcept;
  bool updateSodium(std::span<const std::uint8_t> data) noexcept;
  void race(std::span<const std::uint8_t> slice) noexcept;
  void dropOpenSsl() noexcept;
  void dropSodium() noexcept;

  // The hash state in each library; both while the race lasts.
  void* ossl_ = nullptr;
  void* sodium_ = nullptr;
  std::uint64_t opensslBest_ = UINT64_MAX;  // best time of each, ns per MiB
  std::uint64_t sodiumBest_ = UINT64_MAX;
  unsigned raced_ = 0;
  bool failed_ = false;
};

// Which library's BLAKE2b-512 the streaming hash uses: the faster on this
// processor, found by the first hash of a large input in the process.
enum class Blake2b512Engine { Undecided, OpenSsl, Sodium };
Blake2b512Engine blake2b512Engine() noexcept;
const char* blake2b512EngineName(Blake2b512Engine engine) noexcept;
// Sets the choice (Undecided starts a new race), for tests and benchmarks.
// A build without OpenSSL always uses libsodium.
void setBlake2b512Engine(Blake2b512Engine engine) noexcept;
// Makes every race that ends from now on decide for engine whatever its
// timings (Undecided: by the timings again), so that tests reach the path
// this processor's timings never take.
void setBlake2b512RaceOutcome(Blake2b512Engine engine) noexcept;

// The error of a BLAKE2b-512 hash that got no memory.
Error blake2b512Error();

// BLAKE2b-512 of data in one pass.
Result<Digest512> blake2b512(std::span<const std::uint8_t> data);

// BLAKE2b-256 of the concatenation of parts. The hash state is wiped
// afterwards, since callers hash secret key material.
Digest256 blake2b256(std::initializer_list<std::span<const std::uint8_t>> parts);

inline Digest256 blake2b256(std::span<const std::uint8_t> data) { return blake2b256({data}); }

}  // namespace quorvane
