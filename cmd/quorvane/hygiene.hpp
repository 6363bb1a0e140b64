// Keeps secrets out of core files: a process holding a decrypted key or a
// password must not be dumpable.
#pragma once

#include "quorvane/result.hpp"

namespace quorvane::cmd {

// Turns core dumps off for the rest of the process's life: the core size
// limit drops to zero (soft and hard, so no child of ours raises it) and the
// process is marked not dumpable, which also keeps other unprivileged
// processes of the same user from attaching to it or reading its memory.
// Fails with the system call's error, e.g. "prctl: Invalid argument".
Status disableCoreDumps();

// Sets up OpenSSL's process-wide state for this program alone: no system
// configuration, cipher and digest name tables or error strings are loaded,
// which saves over a millisecond of every start. The library itself works
// in a context of its own and needs none of them; a host program that links
// the library keeps whatever set-up it chooses.
void trimCryptoStartup();

}  // namespace quorvane::cmd
