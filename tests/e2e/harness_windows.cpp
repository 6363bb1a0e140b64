// The harness on Windows: CreateProcessW with pipes, and an environment block of its own.
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "sys/text_windows.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

using sys::narrow;

// The tests' own texts are UTF-8; one that is not would show up as an empty name.
std::wstring widen(std::string_view s) {
  std::wstring w;
  sys::widen(s, w);
  return w;
}

// Texts are UTF-8 throughout; a narrow fs::path would take them in the ANSI code page.
fs::path native(std::string_view utf8) { return fs::path(widen(utf8)); }

std::string lastError(const char* what) {
  const DWORD code = GetLastError();
  return std::string(what) + ": error " + std::to_string(code) + " " + sys::systemMessage(code);
}

// The build tree is a Linux directory, which wine shows as drive Z:.
std::wstring programPath(const std::string& program) {
  std::wstring p = widen(program);
  if (!p.empty() && p.front() == L'/') {
    std::replace(p.begin(), p.end(), L'/', L'\\');
    p = L"Z:" + p;
  }
  return p;
}

// One argument as the C runtime's command-line parser splits it back: quoted when it holds
// blanks or quotes or is empty; backslashes are doubled only before a quote.
std::wstring quoteArgument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  for (auto it = a.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != a.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == a.end()) {
      q.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      q.append(backslashes * 2 + 1, L'\\');
    } else {
      q.append(backslashes, L'\\');
    }
    q.push_back(*it);
  }
  return q + L"\"";
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A variable's name; entries such as "=C:=C:\dir" (the current directory of a drive) begin
// with their "=".
std::wstring nameOf(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

// Our environment with USERPROFILE and the requested variables replaced, sorted by name
// ignoring case as Windows keeps it, each entry ended by a NUL and the block by one more.
std::wstring environmentBlock(const Case& c, const RunOptions& o) {
  std::vector<std::wstring> replaced = {L"USERPROFILE"};
  for (const auto& [k, v] : o.env) replaced.push_back(widen(k));
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    for (wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
      std::wstring entry = e;
      const std::wstring name = nameOf(entry);
      if (std::none_of(replaced.begin(), replaced.end(),
                       [&](const std::wstring& r) { return sameName(r, name); }))
        entries.push_back(std::move(entry));
    }
    FreeEnvironmentStringsW(block);
  }
  // A USERPROFILE in o.env wins over the home.
  const bool homeInEnv = std::any_of(o.env.begin(), o.env.end(),
                                     [](const auto& kv) { return sameName(widen(kv.first), L"USERPROFILE"); });
  if (!o.unsetHome && !homeInEnv)
    entries.push_back(L"USERPROFILE=" + widen(o.home.value_or(c.home())));
  for (const auto& [k, v] : o.env) entries.push_back(widen(k) + L"=" + widen(v));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring na = nameOf(a), nb = nameOf(b);
    return CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(),
                                static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& e : entries) block += e + L'\0';
  return block + L'\0';
}

// Everything the program writes to the pipe h. The pipe's end is not awaited once the
// program has ended: what it wrote is in the pipe by then, while the pipe itself may stay
// open for as long as the wineserver lives, held by a helper process wine started on the
// program's behalf (it inherits the program's standard handles). So the pipe is looked into
// before each read, and the reading stops when the program has ended and the pipe is empty.
void readAll(HANDLE h, HANDLE process, std::string& into) {
  char buf[65536];
  for (;;) {
    DWORD ready = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &ready, nullptr)) break;  // every writer is gone
    if (ready == 0) {
      if (WaitForSingleObject(process, 5) != WAIT_OBJECT_0) continue;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &ready, nullptr) || ready == 0) break;
    }
    DWORD got = 0;
    if (!ReadFile(h, buf, std::min<DWORD>(ready, sizeof buf), &got, nullptr) || got == 0) break;
    into.append(buf, got);
  }
  CloseHandle(h);
}

void writeAll(HANDLE h, const std::string& data) {
  std::size_t at = 0;
  DWORD put = 0;
  while (at < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - at, 1 << 20));
    if (!WriteFile(h, data.data() + at, chunk, &put, nullptr)) break;  // the program closed it
    at += put;
  }
  CloseHandle(h);
}

// Clears the read-only attribute everywhere, so that the tree can be removed.
void makeRemovable(const fs::path& p) {
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
  if (!fs::is_directory(fs::symlink_status(p, ec))) return;
  for (const auto& e : fs::directory_iterator(p, ec)) makeRemovable(e.path());
}

}  // namespace

Case::Case() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    ADD_FAILURE() << "no temporary directory: " << ec.message();
    return;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    const fs::path p = base / (L"quorvane-e2e-" + std::to_wstring(random()));
    if (fs::create_directory(p, ec)) root_ = narrow(p.wstring());
  }
  if (root_.empty()) {
    ADD_FAILURE() << "cannot make a directory in " << narrow(base.wstring());
    return;
  }
  dir_ = root_ + "\\work";
  home_ = root_ + "\\home";
  fs::create_directory(native(dir_), ec);
  fs::create_directory(native(home_), ec);
}

Case::~Case() {
  if (root_.empty()) return;
  makeRemovable(native(root_));
  std::error_code ec;
  fs::remove_all(native(root_), ec);
}

std::string Case::path(std::string_view rel) const {
  if (!rel.empty() && (rel.front() == '/' || rel.front() == '\\' || native(rel).has_root_name()))
    return std::string(rel);
  return dir_ + "\\" + std::string(rel);
}

void Case::write(std::string_view rel, std::string_view data, unsigned mode) const {
  const fs::path p = native(path(rel));
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out.write(data.data(), static_cast<std::streamsize>(data.size())) || !out.flush()) {
    ADD_FAILURE() << "cannot write " << path(rel);
    return;
  }
  out.close();
  // Without the owner's write bit the file becomes read-only: all Windows has of the bits.
  fs::permissions(p, static_cast<fs::perms>(mode), ec);
}

std::string Case::read(std::string_view rel) const {
  std::ifstream in(native(path(rel)), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path(rel);
    return "";
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Case::exists(std::string_view rel) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(native(path(rel)), ec));
}

unsigned Case::mode(std::string_view rel) const {
  std::error_code ec;
  const fs::file_status st = fs::status(native(path(rel)), ec);
  if (ec || !fs::exists(st)) {
    ADD_FAILURE() << "stat " << path(rel) << ": " << ec.message();
    return 0;
  }
  return static_cast<unsigned>(st.permissions()) & 07777;
}

void Case::mkdir(std::string_view rel, unsigned mode) const {
  const fs::path p = native(path(rel));
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) ADD_FAILURE() << "mkdir " << path(rel) << ": " << ec.message();
  fs::permissions(p, static_cast<fs::perms>(mode), ec);
}

RunResult Case::run(const std::vector<std::string>& args, const RunOptions& opts) const {
  RunResult r;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = INVALID_HANDLE_VALUE, inWrite = INVALID_HANDLE_VALUE;
  if (opts.in == Stdin::Pipe) {
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) {
      ADD_FAILURE() << lastError("CreatePipe");
      return r;
    }
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  } else {
    const std::string src = opts.in == Stdin::DevNull ? "NUL" : path(opts.input);
    inRead = CreateFileW(widen(src).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (inRead == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << lastError(("open " + src).c_str());
      return r;
    }
  }
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    ADD_FAILURE() << lastError("CreatePipe");
    return r;
  }
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << lastError("CreatePipe");
    return r;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  std::wstring commandLine =
      L"\"" + programPath(opts.program.empty() ? std::string(QUORVANE_BINARY) : opts.program) +
      L"\"";
  for (const std::string& a : args) commandLine += L" " + quoteArgument(widen(a));
  std::wstring environment = environmentBlock(*this, opts);
  const std::wstring cwd = widen(opts.cwd.empty() ? dir() : path(opts.cwd));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  // No console window: standard input is never a console here, as in a script.
  const BOOL started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                     cwd.c_str(), &si, &pi);
  const std::string startError = started ? "" : lastError("CreateProcessW");
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    ADD_FAILURE() << startError << " (" << narrow(commandLine) << ")";
    for (HANDLE h : {inWrite, outRead, errRead})
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return r;
  }

  // A thread per pipe, so that no pipe fills up while the program waits on another one.
  std::thread feeder;
  if (inWrite != INVALID_HANDLE_VALUE) feeder = std::thread(writeAll, inWrite, opts.input);
  std::thread errReader(readAll, errRead, pi.hProcess, std::ref(r.err));
  std::thread outReader(readAll, outRead, pi.hProcess, std::ref(r.out));

  const auto millis = static_cast<DWORD>(std::clamp<long long>(opts.timeout.count(), 0, INFINITE - 1));
  if (WaitForSingleObject(pi.hProcess, millis) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    r.timedOut = true;
  }
  DWORD code = 0;
  if (!r.timedOut && GetExitCodeProcess(pi.hProcess, &code)) r.status = static_cast<int>(code);
  // The readers stop once the program has ended and its output is read.
  outReader.join();
  errReader.join();
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (feeder.joinable()) feeder.join();
  return r;
}

std::string systemWords(SystemFailure failure) { return sys::systemMessage(failure.windows); }

}  // namespace quorvane::e2e
#endif  // _WIN32
