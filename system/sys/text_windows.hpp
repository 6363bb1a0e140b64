// UTF-8 and UTF-16 for the wide Windows calls, and the system's own texts for its error
// codes: for the library's Windows side and the program's. Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvane::sys {

// s (UTF-8) in UTF-16; false for bytes that are not UTF-8.
bool widen(std::string_view s, std::wstring& out);
// s (UTF-16) in UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view s);

// The system's text for err, in UTF-8, without the line end it comes with;
// "error N" where there is none.
std::string systemMessage(DWORD err);

}  // namespace quorvane::sys
