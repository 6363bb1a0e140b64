#include "quorvane/secret.hpp"

#include <sodium.h>

namespace quorvane {

void SecureWipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

}  // namespace quorvane
