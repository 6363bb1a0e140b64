// A stand-in for the program in the harness's own tests: reports what it was started with.
//
//   probe cat CODE      copies standard input to standard output byte for byte, then writes
//                       "read N bytes\r\n" to standard error; exits with CODE
//   probe env NAME...   "NAME=value" or "NAME unset", a line each
//   probe args ARG...   each argument as "[ARG]", a line each
//   probe cwd           the current directory
//   probe acp           the active code page (65001 when the UTF-8 manifest is in effect)
//   probe sleep         sleeps for a minute
//   probe keys          on a console: shows "Key: " on it and reads bytes with echo and line
//                       input off, as the password reader does, up to 13 or the end; then
//                       writes their codes to standard output ("no console" off a console)
//
// It writes with WriteFile, so the C runtime's text mode never touches the bytes, and turns
// wide texts into UTF-8.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

bool put(DWORD stream, std::string_view s) {
  HANDLE h = GetStdHandle(stream);
  DWORD done = 0;
  while (!s.empty()) {
    if (!WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, nullptr)) return false;
    s.remove_prefix(done);
  }
  return true;
}

int cat(int code) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[4096];
  DWORD got = 0;
  unsigned long long total = 0;
  // A broken pipe is how a pipe's end shows.
  while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
    if (!put(STD_OUTPUT_HANDLE, std::string_view(buf, got))) return 1;
    total += got;
  }
  put(STD_ERROR_HANDLE, "read " + std::to_string(total) + " bytes\r\n");
  return code;
}

int keys() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD old = 0;
  if (!GetConsoleMode(in, &old)) {
    put(STD_OUTPUT_HANDLE, "no console\n");
    return 3;
  }
  SetConsoleMode(in, (old & ~(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) | ENABLE_PROCESSED_INPUT);
  HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD done = 0;
  WriteFile(con, "Key: ", 5, &done, nullptr);
  std::string codes;
  char b = 0;
  DWORD got = 0;
  while (ReadFile(in, &b, 1, &got, nullptr) && got == 1) {
    codes += std::to_string(static_cast<unsigned char>(b)) + " ";
    if (b == 13) break;
  }
  WriteFile(con, "\n", 1, &done, nullptr);
  SetConsoleMode(in, old);
  return put(STD_OUTPUT_HANDLE, codes + "\n") ? 0 : 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) {
    put(STD_ERROR_HANDLE, "usage: probe cat|env|args|cwd|acp|sleep ...\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  std::string out;
  if (mode == L"cat" && argc == 3) return cat(std::stoi(argv[2]));
  if (mode == L"env") {
    for (int i = 2; i < argc; ++i) {
      std::wstring value(32767, L'\0');
      SetLastError(ERROR_SUCCESS);
      DWORD n = GetEnvironmentVariableW(argv[i], value.data(), static_cast<DWORD>(value.size()));
      // An empty variable gives 0 as well, without an error.
      if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        out += utf8(argv[i]) + " unset\n";
      } else {
        value.resize(n);
        out += utf8(argv[i]) + "=" + utf8(value) + "\n";
      }
    }
  } else if (mode == L"args") {
    for (int i = 2; i < argc; ++i) out += "[" + utf8(argv[i]) + "]\n";
  } else if (mode == L"cwd") {
    std::wstring dir(32768, L'\0');
    dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
    out = utf8(dir) + "\n";
  } else if (mode == L"acp") {
    out = std::to_string(GetACP()) + "\n";
  } else if (mode == L"keys") {
    return keys();
  } else if (mode == L"sleep") {
    Sleep(60000);
  } else {
    put(STD_ERROR_HANDLE, "probe: unknown mode\n");
    return 2;
  }
  return put(STD_OUTPUT_HANDLE, out) ? 0 : 1;
}
