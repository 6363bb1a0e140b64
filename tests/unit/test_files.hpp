// A temporary directory for the unit tests that read files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace quorvane::testing {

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

  // Writes content to the file name in the directory, byte for byte.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

}  // namespace quorvane::testing
