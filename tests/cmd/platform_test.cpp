#include "platform.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace quorvane::cmd {
namespace {

TEST(Paths, Clean) {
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
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(Paths, JoinCleansTheResult) {
  struct Case {
    const char *a, *b, *want;
  };
  const Case cases[] = {
      {"/home/a//b/./", ".quorvane/quorvane.key", "/home/a/b/.quorvane/quorvane.key"},
      {"/home/a/b/c/..", ".quorvane/quorvane.key", "/home/a/b/.quorvane/quorvane.key"},
      {"/", ".quorvane/quorvane.key", "/.quorvane/quorvane.key"},
      {"home", "../x", "x"},
      {"", "a//b", "a/b"},
      {"a/", "", "a"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(Paths, DirectoryAndLastElement) {
  struct Case {
    const char *path, *dir, *base;
  };
  const Case cases[] = {
      {"file", ".", "file"},   {"", ".", "."},
      {"d/file", "d", "file"}, {"/file", "/", "file"},
      {"/", "/", "/"},         {"a//b/./c", "a/b", "c"},
      {"a/b/", "a/b", "b"},    {"./f.quorvan", ".", "f.quorvan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dirName(c.path), c.dir) << c.path;
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
  }
}

TEST(PathError, OperationPathAndSystemText) {
  EXPECT_EQ(pathError("open", "/x/y", ENOENT).text(), "open /x/y: No such file or directory");
  EXPECT_EQ(pathError("mkdir", "d", EACCES).text(), "mkdir d: Permission denied");
}

// Sets or removes HOME for the test's duration.
class HomeScope {
 public:
  explicit HomeScope(const char* value) {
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
  std::optional<std::string> saved_;
};

TEST(Homedir, ValueOfHome) {
  {
    HomeScope h("/home/a//b");
    Result<std::string> r = homedir();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "/home/a//b");
  }
  for (const char* missing : {static_cast<const char*>(nullptr), ""}) {
    HomeScope h(missing);
    Result<std::string> r = homedir();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "$HOME is not defined");
  }
}

TEST(VersionLine, NamesOfThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_STREQ(osName, "linux");
  EXPECT_STREQ(archName, "amd64");
#else
  GTEST_SKIP() << "names checked on linux-amd64 builds";
#endif
}

}  // namespace
}  // namespace quorvane::cmd
