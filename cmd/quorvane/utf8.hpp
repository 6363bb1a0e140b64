// The one UTF-8 decoder of the program: the option splitter cuts arguments
// into characters with it, and terminal escaping keeps whole characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::cmd {

// The length of the valid UTF-8 character that text starts with: 1 for an
// ASCII byte, 2 to 4 for a longer one, 0 when it starts with none (empty
// text, a stray continuation byte, an overlong form, a surrogate, a value
// past U+10FFFF, or a character cut short).
std::size_t utf8Length(std::string_view text);

}  // namespace quorvane::cmd
