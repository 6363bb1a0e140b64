// The one form of an error about a file, "OP PATH: <reason>", for the library and the
// program alike; each system's side supplies the reason in the system's own words.
#pragma once

#include <string_view>

#include "quorvane/result.hpp"

namespace quorvane::sys {

// "OP PATH: REASON", carrying code.
Error pathError(std::string_view op, std::string_view path, std::string_view reason, int code);

// "OP PATH: <reason>" with the text the C library gives for errno value err, which the Error
// carries as its code.
Error pathError(std::string_view op, std::string_view path, int err);

}  // namespace quorvane::sys
