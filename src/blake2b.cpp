#include "blake2b.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <new>

#include "quorvane/secret.hpp"
#include "sodium.hpp"

namespace quorvane {
namespace {

// The streaming hash covers whole files, and OpenSSL's BLAKE2b-512 runs
// about 1.4 times as fast as libsodium's here (790 against 548 MiB/s on
// 1 MiB buffers, bench/hash_bench.cpp), so it is the one used.
// The algorithm is fetched once; an implicit fetch per context is slow.
const EVP_MD* blake2b512Md() {
  static const EVP_MD* const md = [] {
    // Only a hash is needed: skipping the system configuration, the cipher
    // and digest name tables and the error strings saves over a millisecond
    // of start-up, and a configuration that restricts algorithms cannot take
    // BLAKE2b away.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_NO_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                        nullptr);
    return EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  }();
  if (md == nullptr) throw std::bad_alloc();
  return md;
}

EVP_MD_CTX* newContext() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  return ctx;
}

}  // namespace

struct Blake2b512::State {
  EVP_MD_CTX* ctx;
};

Blake2b512::Blake2b512() : state_(new State{newContext()}) {
  if (EVP_DigestInit_ex(state_->ctx, blake2b512Md(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->ctx);
    delete state_;
    throw std::bad_alloc();
  }
}

Blake2b512::~Blake2b512() {
  EVP_MD_CTX_free(state_->ctx);
  delete state_;
}

void Blake2b512::Update(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  // BLAKE2b's update only fails on a broken context, which construction rules out.
  EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

Digest512 Blake2b512::Digest() const {
  Digest512 out{};
  EVP_MD_CTX* copy = newContext();
  unsigned int len = 0;
  const bool ok = EVP_MD_CTX_copy_ex(copy, state_->ctx) == 1 &&
                  EVP_DigestFinal_ex(copy, out.data(), &len) == 1 && len == out.size();
  EVP_MD_CTX_free(copy);
  if (!ok) throw std::bad_alloc();
  return out;
}

Digest512 blake2b512(std::span<const std::uint8_t> data) {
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
