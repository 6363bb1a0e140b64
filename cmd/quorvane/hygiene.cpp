#include "hygiene.hpp"

#ifndef QUORVANE_NO_OPENSSL
#include <openssl/crypto.h>
#endif

namespace quorvane::cmd {

void trimCryptoStartup() {
#ifndef QUORVANE_NO_OPENSSL
  // A failure leaves OpenSSL to set itself up the usual way when first used.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_NO_ADD_ALL_DIGESTS |
                                OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                            nullptr);
#endif
}

}  // namespace quorvane::cmd
