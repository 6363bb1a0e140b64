/*
 * Checks path cleaning, joining and splitting, system error texts, the home directory lookup and
 * the build's system names against fixed expected strings. The path tests walk tables of inputs
 * and wanted results with EXPECT, so one bad row does not hide the rows after it. The path style
 * is an argument, which lets one build check both the POSIX and the Windows rules. Tests that
 * depend on the system's own error texts or on HOME are compiled out on Windows. HOME is state of
 * the whole process, so the test that changes it does so through a scope object that puts it back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "system.hpp"
#include "platform/env.hpp"

namespace quorvane::cmd {
namespace {

TEST(Paths, Clean) {
  // An element cancels the ".." after it, and a ".." with nothing left to cancel stays in a
  // relative path but is dropped at the root. So "a/../.." loses "a" to the first ".." and keeps
  // the second, giving "..", while "/.." is just "/".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"./a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/b/../../../c", "../c"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/a/b/c/../../d", "/a/d"},
      {"..a/.b./...", "..a/.b./..."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in, PathStyle::Posix), want) << in;
}

TEST(Paths, JoinCleansTheResult) {
  struct Case {
    const char *a, *b, *want;
  };
  // The parts are joined before cleaning, so a ".." in the second can consume the end of the
  // first: "home" and "../x" give "x". Two empty parts stay empty, although cleaning an empty path
  // alone gives ".".
  const Case cases[] = {
      {"/home/a//b/./", ".quorvane/quorvane.key", "/home/a/b/.quorvane/quorvane.key"},
      {"/home/a/b/c/..", ".quorvane/quorvane.key", "/home/a/b/.quorvane/quorvane.key"},
      {"/", ".quorvane/quorvane.key", "/.quorvane/quorvane.key"},
      {"home", "../x", "x"},
      {"", "a//b", "a/b"},
      {"a/", "", "a"},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joinPath(c.a, c.b, PathStyle::Posix), c.want) << c.a << " + " << c.b;
}

TEST(Paths, DirectoryAndLastElement) {
  struct Case {
    const char *path, *dir, *base;
  };
  // A trailing slash counts differently for the two calls: "a/b/" has directory "a/b" but last
  // element "b", so joining the two results does not always give the path back.
  const Case cases[] = {
      {"file", ".", "file"},   {"", ".", "."},
      {"d/file", "d", "file"}, {"/file", "/", "file"},
      {"/", "/", "/"},         {"a//b/./c", "a/b", "c"},
      {"a/b/", "a/b", "b"},    {"./f.quorvan", ".", "f.quorvan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dirName(c.path, PathStyle::Posix), c.dir) << c.path;
    EXPECT_EQ(baseName(c.path, PathStyle::Posix), c.base) << c.path;
  }
}

// The Windows rules, checked on every system: both separators count, a
// drive or share leads the path, and a cleaned path has backslashes only.
TEST(Paths, WindowsStyle) {
  constexpr PathStyle W = PathStyle::Windows;
  const std::pair<const char*, const char*> cleaned[] = {
      {"", "."},
      {"a/b\\c", "a\\b\\c"},
      {"a\\\\b//c\\", "a\\b\\c"},
      {"\\a\\..\\..\\b", "\\b"},
      {"a\\..\\..", ".."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\..\\x", "C:\\x"},
      {"C:a\\..\\..\\b", "C:..\\b"},
      {"c:/Users//me/./x", "c:\\Users\\me\\x"},
      {"//host/share/a/../b", "\\\\host\\share\\b"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"1:/a", "1:\\a"},  // no drive: a path starting with "1:"
  };
  for (const auto& [in, want] : cleaned) EXPECT_EQ(cleanPath(in, W), want) << in;

  struct Join {
    const char *a, *b, *want;
  };
  // A bare drive is joined without a separator: "C:\x" would name the root of the drive, "C:x" a
  // path relative to that drive's current directory.
  const Join joins[] = {
      // The default secret key under USERPROFILE.
      {"C:\\Users\\me", ".quorvane/quorvane.key", "C:\\Users\\me\\.quorvane\\quorvane.key"},
      {"C:\\Users\\me\\", ".quorvane\\quorvane.key", "C:\\Users\\me\\.quorvane\\quorvane.key"},
      {"C:/Users/me", ".quorvane/quorvane.key", "C:\\Users\\me\\.quorvane\\quorvane.key"},
      {"\\\\srv\\home", "x", "\\\\srv\\home\\x"},
      {"C:", "x", "C:x"},
      {"", "a/b", "a\\b"},
  };
  for (const Join& j : joins) EXPECT_EQ(joinPath(j.a, j.b, W), j.want) << j.a << " + " << j.b;

  struct Split {
    const char *path, *dir, *base;
  };
  // The directory of a file directly under a root keeps the root's backslash, for a share as for a
  // drive. Without it "C:\" would turn into the drive's current directory.
  const Split splits[] = {
      {"C:file.txt", "C:.", "file.txt"},
      {"C:\\a\\b.txt", "C:\\a", "b.txt"},
      {"C:/a/b.txt", "C:\\a", "b.txt"},
      {"a\\b/c.txt", "a\\b", "c.txt"},
      {"C:\\b.txt", "C:\\", "b.txt"},
      {"dir\\", "dir", "dir"},
      {"C:\\", "C:\\", "\\"},
      {"\\\\host\\share\\f", "\\\\host\\share\\", "f"},
      {"file", ".", "file"},
      {"", ".", "."},
  };
  for (const Split& c : splits) {
    EXPECT_EQ(dirName(c.path, W), c.dir) << c.path;
    EXPECT_EQ(baseName(c.path, W), c.base) << c.path;
  }

  // The last element of paths that are a volume and no more: a bare drive
  // names its current directory, a share is a root like "C:\".
  const std::pair<const char*, const char*> volumes[] = {
      {"C:", "."},
      {"c:", "."},
      {"C:\\", "\\"},
      {"C:/", "\\"},
      {"C:\\\\", "\\"},
      {"\\\\host\\share", "\\"},
      {"//host/share/", "\\"},
      {"\\\\host\\share\\\\", "\\"},
      {"\\\\host\\share\\f\\", "f"},
      {"\\\\host", "host"},  // no share name: no volume
      {"\\", "\\"},
      {"1:", "1:"},  // no drive
  };
  for (const auto& [in, want] : volumes) EXPECT_EQ(baseName(in, W), want) << in;

  // A backslash and a drive are plain name bytes on POSIX.
  EXPECT_EQ(baseName("C:\\a\\b.txt", PathStyle::Posix), "C:\\a\\b.txt");
  // With only "/" as separator, "a\b" is a single element, so the ".." removes all of it and
  // leaves "C:".
  EXPECT_EQ(cleanPath("C:/a\\b/..", PathStyle::Posix), "C:");
}

#ifndef _WIN32
// On Windows the texts are FormatMessage's (tests/cmd/windows).
TEST(PathError, OperationPathAndSystemText) {
  EXPECT_EQ(pathError("open", "/x/y", ENOENT).text(), "open /x/y: No such file or directory");
  EXPECT_EQ(pathError("mkdir", "d", EACCES).text(), "mkdir d: Permission denied");
}

// Sets or removes HOME for the test's duration.
class HomeScope {
 public:
  explicit HomeScope(const char* value) {
    // The value is copied before HOME is changed, because setenv and unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* h = std::getenv("HOME")) saved_ = h;
    if (value != nullptr) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~HomeScope() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at all, which is kept apart from HOME set to an empty string, so
  // that the destructor restores either state exactly.
  std::optional<std::string> saved_;
};

TEST(Homedir, ValueOfHome) {
  {
    HomeScope h("/home/a//b");
    Result<std::string> r = homedir();
    ASSERT_TRUE(r.ok());
    // The value comes back as it was set: the double slash is not cleaned away here.
    EXPECT_EQ(r.value(), "/home/a//b");
  }
  // Unset and empty must give the same error. The cast gives both list elements one type; a plain
  // nullptr beside a string literal would not compile in this loop.
  for (const char* missing : {static_cast<const char*>(nullptr), ""}) {
    HomeScope h(missing);
    Result<std::string> r = homedir();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "$HOME is not defined");
  }
}

#endif

TEST(Homedir, UnsetTextOfEachSystem) {
  struct Case {
    const char* value;
    PathStyle style;
    const char* want;
  };
  const Case cases[] = {
      {"C:\\Users\\me", PathStyle::Windows, "C:\\Users\\me"},
      {nullptr, PathStyle::Windows, "<%userprofile% is not defined>"},
      {"", PathStyle::Windows, "<%userprofile% is not defined>"},
      {nullptr, PathStyle::Posix, "<$HOME is not defined>"},
      {"", PathStyle::Posix, "<$HOME is not defined>"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = homeFrom(c.value, c.style);
    // The angle brackets mark an error's text, so a call that succeeded with that same text as its
    // value would still fail the comparison.
    EXPECT_EQ(r.ok() ? r.value() : "<" + r.error().text() + ">", c.want);
  }
}

TEST(VersionLine, NamesOfThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_STREQ(osName, "linux");
  EXPECT_STREQ(archName, "amd64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_STREQ(osName, "linux");
  EXPECT_STREQ(archName, "arm64");
#elif defined(_WIN32) && defined(__x86_64__)
  EXPECT_STREQ(osName, "windows");
  EXPECT_STREQ(archName, "amd64");
#else
  GTEST_SKIP() << "names checked on linux-amd64, linux-arm64 and windows-amd64 builds";
#endif
}

}  // namespace
}  // namespace quorvane::cmd
