#include "blake2b.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#ifndef QUORVANE_NO_OPENSSL
#include "openssl.hpp"
#endif
#include "quorvane/secret.hpp"
#include "sodium.hpp"

namespace quorvane {

// The streaming hash covers whole files, and OpenSSL's BLAKE2b-512 is the
// faster one or as fast wherever it was measured: about 1.4 times
// libsodium's on Linux on a Zen 3 (790 against 548 MiB/s on 1 MiB buffers,
// bench/hash_bench.cpp), and in the Windows build under wine as fast on a
// Zen 3 and 1.6 times as fast on a Zen 5 (bench/windows). So it serves on
// both systems, with no choice to make at run time. Its functions are
// looked up once (openssl.hpp); after that the only way for it to fail is
// memory. A build without OpenSSL (QUORVANE_NO_OPENSSL) uses libsodium's.
Error blake2b512Error() {
  return Error("quorvane: BLAKE2b-512: " + std::string(std::strerror(ENOMEM)), ENOMEM);
}

#ifdef QUORVANE_NO_OPENSSL

Blake2b512::Blake2b512() noexcept {
  initSodium();
  auto* st = new (std::nothrow) crypto_generichash_state;
  if (st == nullptr) return;
  ctx_ = st;
  if (crypto_generichash_init(st, nullptr, 0, kDigestSize) != 0) failed_ = true;
}

Blake2b512::~Blake2b512() { delete static_cast<crypto_generichash_state*>(ctx_); }

Status Blake2b512::status() const {
  if (ctx_ == nullptr || failed_) return blake2b512Error();
  return {};
}

void Blake2b512::Update(std::span<const std::uint8_t> data) noexcept {
  if (data.empty() || ctx_ == nullptr || failed_) return;
  auto* st = static_cast<crypto_generichash_state*>(ctx_);
  if (crypto_generichash_update(st, data.data(), data.size()) != 0) failed_ = true;
}

Result<Digest512> Blake2b512::Digest() const {
  if (Status st = status(); !st) return st.error();
  // Finalising a copy leaves the running hash as it was.
  crypto_generichash_state copy = *static_cast<const crypto_generichash_state*>(ctx_);
  Digest512 out{};
  if (crypto_generichash_final(&copy, out.data(), out.size()) != 0) return blake2b512Error();
  return out;
}

#else

Blake2b512::Blake2b512() noexcept {
  const ossl::DigestFunctions* f = ossl::blake2b512();
  if (f == nullptr) return;
  ctx_ = f->newctx(f->provctx);
  if (ctx_ != nullptr && f->init(ctx_, nullptr) != 1) failed_ = true;
}

Blake2b512::~Blake2b512() {
  // A context exists only if the functions were found.
  if (ctx_ != nullptr) ossl::blake2b512()->freectx(ctx_);
}

Status Blake2b512::status() const {
  if (ctx_ == nullptr || failed_) return blake2b512Error();
  return {};
}

void Blake2b512::Update(std::span<const std::uint8_t> data) noexcept {
  if (data.empty() || ctx_ == nullptr || failed_) return;
  if (ossl::blake2b512()->update(ctx_, data.data(), data.size()) != 1) failed_ = true;
}

Result<Digest512> Blake2b512::Digest() const {
  if (Status st = status(); !st) return st.error();
  const ossl::DigestFunctions* f = ossl::blake2b512();
  // Finalising a copy leaves the running hash as it was.
  void* copy = f->dupctx(ctx_);
  if (copy == nullptr) return blake2b512Error();
  Digest512 out{};
  std::size_t len = 0;
  const bool ok = f->final(copy, out.data(), &len, out.size()) == 1 && len == out.size();
  f->freectx(copy);
  if (!ok) return blake2b512Error();
  return out;
}

#endif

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
