// Process-wide protections on Windows: no error dialog and no crash report
// or dump through Windows Error Reporting, and byte-exact standard streams.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <bit>
#include <cstdint>
#include <cstdio>

#include "sys/process.hpp"
#include "sys/text_windows.hpp"

// mingw-w64's werapi.h does not compile on its own; kernel32 exports the call.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);
constexpr DWORD kWerNoHeap = 0x1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
constexpr DWORD kWerNoUi = 0x20;   // WER_FAULT_REPORTING_NO_UI

namespace quorvane::sys {
namespace {

// A crash ends the process at once, before the system's default filter can
// hand it to Windows Error Reporting or to a registered post-mortem debugger.
LONG WINAPI endAtOnce(EXCEPTION_POINTERS* info) {
  const DWORD code = info != nullptr && info->ExceptionRecord != nullptr
                         ? info->ExceptionRecord->ExceptionCode
                         : 1;
  ::TerminateProcess(::GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

Status disableCoreDumps() {
  // No fault dialog, no "insert a disk" box, and Windows Error Reporting is
  // not invoked for a crash; should it be all the same, it shows nothing and
  // leaves the heap (where the secrets are) out of its dump.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  (void)::WerSetFlags(kWerNoHeap | kWerNoUi);
  ::SetUnhandledExceptionFilter(endAtOnce);
  // The commands write through handles, but the C runtime's streams must
  // not turn LF into CR LF or drop CR either, should anything use them.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  return {};
}

Status openClosedStandardStreams() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = ::GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (null == INVALID_HANDLE_VALUE) return Error("open NUL: " + sys::systemMessage(::GetLastError()));
    ::SetStdHandle(which, null);
  }
  return {};
}

unsigned availableProcessors() noexcept {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return 1;
}

// TerminateProcess, not ExitProcess: the latter lets every library detach,
// which may wait on a lock a blocked thread holds.
void endProcessNow(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // not reached
}

// Ctrl-C ends a console program at once there; nothing is held.
EndingSignalsHeld::EndingSignalsHeld() noexcept { (void)restore_; }

EndingSignalsHeld::~EndingSignalsHeld() = default;

}  // namespace quorvane::sys
