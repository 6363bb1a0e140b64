// Process set-up for a program that holds secrets: no core files (the
// platform part), and no more crypto library start-up than it needs.
#pragma once

#include "system.hpp"

namespace quorvane::cmd {

// Sets up OpenSSL's process-wide state for this program alone: no system
// configuration, cipher and digest name tables or error strings are loaded,
// which saves over a millisecond of every start. The library itself works
// in a context of its own and needs none of them; a host program that links
// the library keeps whatever set-up it chooses.
void trimCryptoStartup();

}  // namespace quorvane::cmd
