// How key IDs are shown to users.
#pragma once

#include "quorvane/cxx20.hpp"

#include <cstdint>
#include <string>

#include "quorvane/export.h"

namespace quorvane {

// v in upper-case hexadecimal without leading zeros ("AB", "0",
// "FFFFFFFFFFFFFFFF"): the key ID in the public key file's comment line and
// in the program's messages.
QUORVANE_EXPORT std::string UpperHex(std::uint64_t v);

}  // namespace quorvane
