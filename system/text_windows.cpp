/*
 * Converts text between UTF-8 and UTF-16 by calling the system twice, first to measure and then to
 * fill; systemMessage passes the system's wide error text through narrow.
 */
#include "sys/text_windows.hpp"

namespace quorvane::sys {

bool widen(std::string_view s, std::wstring& out) {
  out.clear();
  if (s.empty()) return true;
  // The calls take the length as an int, so anything longer is refused before the cast.
  if (s.size() > 0x7fffffff) return false;
  const int size = static_cast<int>(s.size());
  // With an explicit length no terminating zero is counted: the two bytes of "é" give n = 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), size, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), size, out.data(), n) == n;
}

std::string narrow(std::wstring_view s) {
  std::string out;
  // Failure gives an empty string too, which systemMessage turns into the numbered text.
  if (s.empty() || s.size() > 0x7fffffff) return out;
  const int size = static_cast<int>(s.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  const int done =
      ::WideCharToMultiByte(CP_UTF8, 0, s.data(), size, out.data(), n, nullptr, nullptr);
  out.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
  return out;
}

std::string systemMessage(DWORD err) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0,
      nullptr);
  std::string out;
  if (n > 0 && text != nullptr) out = narrow(std::wstring_view(text, n));
  // FormatMessageW allocated this buffer, so it is freed here, once narrow has copied from it.
  if (text != nullptr) ::LocalFree(text);
  // The texts end in CR LF (some in ". "), which would split the one-line message.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  if (out.empty()) out = "error " + std::to_string(err);
  return out;
}

}  // namespace quorvane::sys
