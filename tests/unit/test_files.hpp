// A temporary directory for the unit tests that read files.
#pragma once

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace quorvane::testing {

#if defined(_WIN32)
// The system's own text for a Windows error code, without its line end.
// Wine's texts differ from Windows' ("File not found." against "The system
// cannot find the file specified."), so tests ask rather than know.
inline std::string systemText(DWORD code) {
  char text[512] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}
#endif

// The system's own text for a file that does not exist (in a directory that
// does), as the library's errors carry it after "open PATH: ".
inline std::string noSuchFileText() {
#if defined(_WIN32)
  return systemText(ERROR_FILE_NOT_FOUND);
#else
  return std::strerror(ENOENT);
#endif
}

// A directory of its own under the test's temporary directory, removed
// with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    std::random_device random;
    const std::filesystem::path base = ::testing::TempDir();
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      const std::filesystem::path p = base / ("quorvane_unit_" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) path = p.generic_string();
    }
    if (path.empty()) ADD_FAILURE() << "no temporary directory under " << base;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes content to the file name (UTF-8) in the directory, byte for
  // byte, and gives its path as the library takes it.
  std::string write(const std::string& name, const std::string& content) const {
    const std::filesystem::path p =
        std::filesystem::path(path) / std::u8string(name.begin(), name.end());
    std::ofstream(p, std::ios::binary) << content;
    return path + "/" + name;
  }
};

}  // namespace quorvane::testing
