#include "openssl.hpp"

#include <openssl/core.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>

namespace quorvane::ossl {
namespace {

// Whether one of the colon-separated names is name.
bool named(const char* names, std::string_view name) {
  std::string_view rest(names);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    if (rest.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// The digest's functions from the provider's own table; false when one that
// the hash needs is missing.
bool collect(const OSSL_DISPATCH* f, DigestFunctions& d) {
  for (; f->function_id != 0; ++f) {
    switch (f->function_id) {
      case OSSL_FUNC_DIGEST_NEWCTX:
        d.newctx = OSSL_FUNC_digest_newctx(f);
        break;
      case OSSL_FUNC_DIGEST_INIT:
        d.init = OSSL_FUNC_digest_init(f);
        break;
      case OSSL_FUNC_DIGEST_UPDATE:
        d.update = OSSL_FUNC_digest_update(f);
        break;
      case OSSL_FUNC_DIGEST_FINAL:
        d.final = OSSL_FUNC_digest_final(f);
        break;
      case OSSL_FUNC_DIGEST_DUPCTX:
        d.dupctx = OSSL_FUNC_digest_dupctx(f);
        break;
      case OSSL_FUNC_DIGEST_FREECTX:
        d.freectx = OSSL_FUNC_digest_freectx(f);
        break;
      default:
        break;
    }
  }
  return d.newctx && d.init && d.update && d.final && d.dupctx && d.freectx;
}

// The digest's functions, with the library context and the provider that
// hold them. Once found they are kept for the life of the process, like
// OpenSSL's own default context: freeing them at exit could race OpenSSL's
// own clean-up, and other threads may still hash. A set-up that fails gives
// back what it made.
DigestFunctions* setUp() {
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  if (ctx == nullptr) return nullptr;
  OSSL_PROVIDER* provider = OSSL_PROVIDER_load(ctx, "default");
  DigestFunctions found;
  bool complete = false;
  if (provider != nullptr) {
    int noCache = 0;
    const OSSL_ALGORITHM* algorithms =
        OSSL_PROVIDER_query_operation(provider, OSSL_OP_DIGEST, &noCache);
    for (const OSSL_ALGORITHM* a = algorithms; a != nullptr && a->algorithm_names != nullptr;
         ++a) {
      if (named(a->algorithm_names, "BLAKE2B-512")) {
        complete = collect(a->implementation, found);
        break;
      }
    }
    if (algorithms != nullptr) OSSL_PROVIDER_unquery_operation(provider, OSSL_OP_DIGEST, algorithms);
    found.provctx = OSSL_PROVIDER_get0_provider_ctx(provider);
  }
  DigestFunctions* kept = complete ? new (std::nothrow) DigestFunctions(found) : nullptr;
  if (kept == nullptr) {
    if (provider != nullptr) OSSL_PROVIDER_unload(provider);
    OSSL_LIB_CTX_free(ctx);
  }
  return kept;
}

}  // namespace

const DigestFunctions* blake2b512() noexcept {
  static std::atomic<const DigestFunctions*> functions{nullptr};
  static std::mutex setUpMutex;
  const DigestFunctions* f = functions.load(std::memory_order_acquire);
  if (f != nullptr) return f;
  try {
    std::lock_guard<std::mutex> guard(setUpMutex);
    f = functions.load(std::memory_order_relaxed);
    if (f == nullptr) {
      f = setUp();
      functions.store(f, std::memory_order_release);
    }
    return f;
  } catch (const std::system_error&) {
    return nullptr;  // the mutex failed: treated like a set-up without memory
  }
}

}  // namespace quorvane::ossl
