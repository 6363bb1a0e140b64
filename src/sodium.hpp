// libsodium must be initialised once before its primitives are used; it
// picks the fastest implementations for this processor then.
#pragma once

#include <sodium.h>

namespace quorvane {

inline void initSodium() noexcept {
  // sodium_init is idempotent and thread-safe; a failure leaves the portable
  // implementations in place, which are still correct.
  static const int once = sodium_init();
  (void)once;
}

}  // namespace quorvane
