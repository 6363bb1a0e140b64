#include "blake2b.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#ifndef QUORVANE_NO_OPENSSL
#include "openssl.hpp"
#endif
#include "quorvane/secret.hpp"
#include "sodium.hpp"

namespace quorvane {

// The streaming hash covers whole files, and which library hashes them
// faster depends on the processor: on a Zen 3, libsodium's BLAKE2b-512 ran
// at 858 MiB/s against OpenSSL's 780 on Linux (bench/hash_bench.cpp) and
// the two were equal in the Windows build under wine; on a Zen 5, OpenSSL's
// was 1.6 times as fast under wine. So the process measures: while no
// choice is made, a hash feeds both libraries, times each on its first few
// large slices (alternating which goes first, keeping each one's best time
// per byte against interruptions), then keeps the faster and publishes the
// choice for every later hash. Inputs that never bring a large slice (a
// small file) are hashed twice, which costs microseconds; a large one pays
// for a few hundred KiB hashed twice, once per process. A build without
// OpenSSL (QUORVANE_NO_OPENSSL) uses libsodium's alone.
namespace {

// Slices of at least this size are timed; larger updates are cut to it
// while the race lasts, so a one-shot hash of a large buffer is not hashed
// twice in full.
constexpr std::size_t kRaceSlice = std::size_t{256} << 10;
constexpr std::size_t kRaceMinimum = std::size_t{64} << 10;
// Timed slices per library before deciding.
constexpr unsigned kRaceRounds = 4;

std::atomic<Blake2b512Engine>& choice() noexcept {
#ifdef QUORVANE_NO_OPENSSL
  static std::atomic<Blake2b512Engine> engine{Blake2b512Engine::Sodium};
#else
  static std::atomic<Blake2b512Engine> engine{Blake2b512Engine::Undecided};
#endif
  return engine;
}

// What the races decide whatever their timings (Undecided: by the timings).
std::atomic<Blake2b512Engine>& raceOutcome() noexcept {
  static std::atomic<Blake2b512Engine> outcome{Blake2b512Engine::Undecided};
  return outcome;
}

using Clock = std::chrono::steady_clock;

}  // namespace

Error blake2b512Error() {
  return Error("quorvane: BLAKE2b-512: " + std::string(std::strerror(ENOMEM)), ENOMEM);
}

Blake2b512Engine blake2b512Engine() noexcept { return choice().load(std::memory_order_relaxed); }

const char* blake2b512EngineName(Blake2b512Engine engine) noexcept {
  switch (engine) {
    case Blake2b512Engine::OpenSsl:
      return "OpenSSL";
    case Blake2b512Engine::Sodium:
      return "libsodium";
    case Blake2b512Engine::Undecided:
      break;
  }
  return "undecided";
}

void setBlake2b512Engine(Blake2b512Engine engine) noexcept {
#ifdef QUORVANE_NO_OPENSSL
  engine = Blake2b512Engine::Sodium;
#endif
  choice().store(engine, std::memory_order_relaxed);
}

void setBlake2b512RaceOutcome(Blake2b512Engine engine) noexcept {
  raceOutcome().store(engine, std::memory_order_relaxed);
}

Blake2b512::Blake2b512() noexcept {
  const Blake2b512Engine engine = blake2b512Engine();
#ifndef QUORVANE_NO_OPENSSL
  if (engine != Blake2b512Engine::Sodium) {
    const ossl::DigestFunctions* f = ossl::blake2b512();
    if (f == nullptr) {
      failed_ = true;
      return;
    }
    ossl_ = f->newctx(f->provctx);
    if (ossl_ == nullptr || f->init(ossl_, nullptr) != 1) {
      failed_ = true;
      return;
    }
  }
#endif
  if (engine != Blake2b512Engine::OpenSsl) {
    initSodium();
    auto* st = new (std::nothrow) crypto_generichash_state;
    if (st == nullptr || crypto_generichash_init(st, nullptr, 0, kDigestSize) != 0) {
      delete st;
      failed_ = true;
      return;
    }
    sodium_ = st;
  }
}

Blake2b512::~Blake2b512() {
  dropOpenSsl();
  dropSodium();
}

void Blake2b512::dropOpenSsl() noexcept {
#ifndef QUORVANE_NO_OPENSSL
  // A context exists only if the functions were found.
  if (ossl_ != nullptr) ossl::blake2b512()->freectx(ossl_);
#endif
  ossl_ = nullptr;
}

void Blake2b512::dropSodium() noexcept {
  delete static_cast<crypto_generichash_state*>(sodium_);
  sodium_ = nullptr;
}

Status Blake2b512::status() const {
  if (failed_ || (ossl_ == nullptr && sodium_ == nullptr)) return blake2b512Error();
  return {};
}

bool Blake2b512::updateOpenSsl(std::span<const std::uint8_t> data) noexcept {
#ifndef QUORVANE_NO_OPENSSL
  return ossl::blake2b512()->update(ossl_, data.data(), data.size()) == 1;
#else
  (void)data;
  return false;
#endif
}

bool Blake2b512::updateSodium(std::span<const std::uint8_t> data) noexcept {
  return crypto_generichash_update(static_cast<crypto_generichash_state*>(sodium_), data.data(),
                                   data.size()) == 0;
}

void Blake2b512::Update(std::span<const std::uint8_t> data) noexcept {
  if (data.empty() || failed_) return;
  while (ossl_ != nullptr && sodium_ != nullptr && !data.empty()) {
    // Another hash may have decided meanwhile.
    const Blake2b512Engine engine = blake2b512Engine();
    if (engine == Blake2b512Engine::OpenSsl) {
      dropSodium();
      break;
    }
    if (engine == Blake2b512Engine::Sodium) {
      dropOpenSsl();
      break;
    }
    const std::span<const std::uint8_t> slice = data.first(std::min(data.size(), kRaceSlice));
    data = data.subspan(slice.size());
    race(slice);
    if (failed_) return;
  }
  if (data.empty()) return;
  const bool ok = ossl_ != nullptr ? updateOpenSsl(data) : updateSodium(data);
  if (!ok) failed_ = true;
}

void Blake2b512::race(std::span<const std::uint8_t> slice) noexcept {
  if (slice.size() < kRaceMinimum) {
    if (!updateOpenSsl(slice) || !updateSodium(slice)) failed_ = true;
    return;
  }
  // Each library's best time so far, in nanoseconds per MiB (integers keep
  // enough precision at that scale).
  auto timed = [&](bool openssl, std::uint64_t& best) {
    const Clock::time_point start = Clock::now();
    const bool ok = openssl ? updateOpenSsl(slice) : updateSodium(slice);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    const std::uint64_t perMiB = static_cast<std::uint64_t>(ns.count()) * (1u << 20) / slice.size();
    best = std::min(best, perMiB);
    return ok;
  };
  const bool opensslFirst = raced_ % 2 == 0;
  bool ok = timed(opensslFirst, opensslFirst ? opensslBest_ : sodiumBest_);
  ok = timed(!opensslFirst, opensslFirst ? sodiumBest_ : opensslBest_) && ok;
  if (!ok) {
    failed_ = true;
    return;
  }
  if (++raced_ < kRaceRounds) return;
  Blake2b512Engine winner = raceOutcome().load(std::memory_order_relaxed);
  if (winner == Blake2b512Engine::Undecided) {
    winner = opensslBest_ <= sodiumBest_ ? Blake2b512Engine::OpenSsl : Blake2b512Engine::Sodium;
  }
  // The first hash to finish its race decides for the process; this one
  // keeps its own winner either way, both give the same digest.
  Blake2b512Engine undecided = Blake2b512Engine::Undecided;
  choice().compare_exchange_strong(undecided, winner, std::memory_order_relaxed);
  if (winner == Blake2b512Engine::OpenSsl) {
    dropSodium();
  } else {
    dropOpenSsl();
  }
}

Result<Digest512> Blake2b512::Digest() const {
  if (Status st = status(); !st) return st.error();
  Digest512 out{};
  if (ossl_ != nullptr) {
#ifndef QUORVANE_NO_OPENSSL
    const ossl::DigestFunctions* f = ossl::blake2b512();
    // Finalising a copy leaves the running hash as it was.
    void* copy = f->dupctx(ossl_);
    if (copy == nullptr) return blake2b512Error();
    std::size_t len = 0;
    const bool ok = f->final(copy, out.data(), &len, out.size()) == 1 && len == out.size();
    f->freectx(copy);
    if (!ok) return blake2b512Error();
#endif
    return out;
  }
  crypto_generichash_state copy = *static_cast<const crypto_generichash_state*>(sodium_);
  if (crypto_generichash_final(&copy, out.data(), out.size()) != 0) return blake2b512Error();
  return out;
}

Result<Digest512> blake2b512(std::span<const std::uint8_t> data) {
  Blake2b512 h;
  h.Update(data);
  return h.Digest();
}

Digest256 blake2b256(std::initializer_list<std::span<const std::uint8_t>> parts) {
  initSodium();
  Digest256 out{};
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, out.size());
  for (std::span<const std::uint8_t> p : parts) crypto_generichash_update(&st, p.data(), p.size());
  crypto_generichash_final(&st, out.data(), out.size());
  SecureWipe(&st, sizeof st);
  return out;
}

}  // namespace quorvane
