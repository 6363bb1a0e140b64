#include "hygiene.hpp"

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvane::cmd {
namespace {

Error systemError(const char* operation) {
  return Error(std::string(operation) + ": " + std::strerror(errno));
}

}  // namespace

Status disableCoreDumps() {
  // The limit alone is not enough: the kernel does not enforce it when the
  // core pattern pipes to a helper. The dumpable flag stops that as well.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return systemError("setrlimit");
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return systemError("prctl");
  return {};
}

void trimCryptoStartup() {
  // A failure leaves OpenSSL to set itself up the usual way when first used.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_NO_ADD_ALL_DIGESTS |
                                OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                            nullptr);
}

}  // namespace quorvane::cmd
