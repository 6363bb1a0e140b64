#include "hygiene.hpp"

#include <openssl/crypto.h>

namespace quorvane::cmd {

void trimCryptoStartup() {
  // A failure leaves OpenSSL to set itself up the usual way when first used.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_NO_ADD_ALL_DIGESTS |
                                OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                            nullptr);
}

}  // namespace quorvane::cmd
