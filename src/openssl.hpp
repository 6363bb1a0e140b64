// BLAKE2b-512 from OpenSSL, used so that the host program's OpenSSL state is
// neither changed nor relied upon. The library loads OpenSSL's built-in
// default provider into a library context of its own and calls the
// provider's digest functions directly: OpenSSL's default context, its
// configuration (a FIPS setting, a system crypto policy) and its ENGINE
// tables stay untouched. EVP's digest set-up is avoided on purpose: it looks
// for an ENGINE first, and that lookup loads the default context's
// configuration, which is the host's to load when it chooses.
#pragma once

#include <openssl/core_dispatch.h>

namespace quorvane::ossl {

// The functions of the provider's BLAKE2b-512 and the provider context they
// take. Digest contexts made by newctx (or dupctx) are freed with freectx.
struct DigestFunctions {
  void* provctx = nullptr;
  OSSL_FUNC_digest_newctx_fn* newctx = nullptr;
  OSSL_FUNC_digest_init_fn* init = nullptr;
  OSSL_FUNC_digest_update_fn* update = nullptr;
  OSSL_FUNC_digest_final_fn* final = nullptr;
  OSSL_FUNC_digest_dupctx_fn* dupctx = nullptr;
  OSSL_FUNC_digest_freectx_fn* freectx = nullptr;
};

// Set up once and kept for the life of the process; null while it cannot be
// set up (no memory), in which case the next call tries again.
const DigestFunctions* blake2b512() noexcept;

}  // namespace quorvane::ossl
