// The console on Windows: console modes for unechoed byte-at-a-time input,
// a control handler that gives the console its mode back before Ctrl-C,
// Ctrl-Break or a closed window ends the process, and prompts written to
// the console's output buffer.
#include <windows.h>

#include <atomic>

#include "platform/console.hpp"

namespace quorvane::cmd {
namespace {

// What the control handler needs; it runs on a thread of its own. Only one
// ConsoleMode is active at a time.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): the handler reaches only globals
std::atomic<HANDLE> gConsole{nullptr};
DWORD gSavedMode = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

// Gives the console its mode back, once, whoever comes first.
void giveModeBack() {
  HANDLE console = gConsole.exchange(nullptr);
  if (console != nullptr) ::SetConsoleMode(console, gSavedMode);
}

// The mode goes back first; then the event takes its usual course (the
// process ends), since the handler leaves it to the next one.
BOOL WINAPI onControl(DWORD /*event*/) {
  giveModeBack();
  return FALSE;
}

}  // namespace

bool isTerm(File& file) {
  DWORD mode = 0;
  return file.valid() && ::GetConsoleMode(static_cast<HANDLE>(file.native()), &mode) != 0;
}

// Echo and line input off, processed input on: Ctrl-C stays a signal
// rather than a byte of the password.
ConsoleMode::ConsoleMode(File& console) : console_(console.native()) {
  HANDLE h = static_cast<HANDLE>(console_);
  DWORD saved = 0;
  if (!console.valid() || !::GetConsoleMode(h, &saved)) return;
  gSavedMode = saved;
  const DWORD raw =
      (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) | ENABLE_PROCESSED_INPUT;
  // The handler first, so that an event during the switch gives the mode back.
  gConsole.store(h);
  ::SetConsoleCtrlHandler(onControl, TRUE);
  // Keys typed before the prompt were shown already: they are dropped.
  ::FlushConsoleInputBuffer(h);
  ::SetConsoleMode(h, raw);
  active_ = true;
}

ConsoleMode::~ConsoleMode() {
  if (!active_) return;
  giveModeBack();
  ::SetConsoleCtrlHandler(onControl, FALSE);
}

Result<Key> readKey(File& console, std::uint8_t& byte) {
  DWORD got = 0;
  if (!::ReadFile(static_cast<HANDLE>(console.native()), &byte, 1, &got, nullptr)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return Key::End;
    return pathError("read", stdinName, static_cast<int>(err));
  }
  if (got == 0) return Key::End;
  return windowsConsoleKeys().of(byte);
}

// The console's own output buffer, whatever standard output and error lead to.
void writeConsole(File& /*console*/, std::string_view text) {
  HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;  // a console that takes no output still gets read from
  while (!text.empty()) {
    DWORD put = 0;
    const DWORD want = text.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(text.size());
    if (!::WriteFile(out, text.data(), want, &put, nullptr) || put == 0) break;
    text.remove_prefix(put);
  }
  ::CloseHandle(out);
}

}  // namespace quorvane::cmd
