// Home directory and temporary directory on Windows.
#include <windows.h>

#include <optional>

#include "platform/env.hpp"
#include "sys/text_windows.hpp"

namespace quorvane::cmd {

namespace {

// The variable's value in UTF-8; nothing when it is unset.
std::optional<std::string> variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return sys::narrow(value);
    }
    value.resize(n);  // n counts the terminating null when the buffer was short
  }
}

}  // namespace

std::optional<std::string> environmentVariable(const char* name) {
  std::wstring wide;
  if (!sys::widen(name, wide)) return std::nullopt;
  return variable(wide.c_str());
}

// Read wide, so that a profile path outside the ANSI code page arrives whole.
Result<std::string> homedir() {
  std::optional<std::string> home = variable(L"USERPROFILE");
  return homeFrom(home ? home->c_str() : nullptr, PathStyle::Windows);
}

std::string tempDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return ".";
  return cleanPath(sys::narrow(std::wstring_view(buffer, n)), PathStyle::Windows);
}

}  // namespace quorvane::cmd
