// The one form of an error about a file, "OP PATH: <reason>", for the library and the
// program alike; each system's side (file_posix.cpp, file_windows.cpp) supplies the
// reason in the system's own words.
#pragma once

#include <string_view>

#include "quorvane/result.hpp"

namespace quorvane::sys {

// "OP PATH: REASON", carrying code.
Error pathError(std::string_view op, std::string_view path, std::string_view reason, int code);

// "OP PATH: the system's text" for the system's error code err (errno on
// POSIX, GetLastError's on Windows), which the Error carries as its code.
Error pathError(std::string_view op, std::string_view path, int err);

// e with an errno value for its code on every system, for the library's
// errors, whose codes are errno values: on Windows the system's code is
// mapped to the nearest one (ENOENT, EACCES, ...), the text stays the
// system's own. Elsewhere e itself.
Error withErrno(Error e);

}  // namespace quorvane::sys
