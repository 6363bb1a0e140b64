// The helper process: started in a process group of its own, so that what a
// terminal sends the program's group (Ctrl-C, a hang-up) does not end the
// helper in the middle of a request; it ends when the program goes, by the
// end of its channel, and can still drop a key pair it made but never saw
// kept. The channel is a descriptor of its own: what a library inside the
// helper reads or writes on the standard streams meets the null device.
#include "platform/helper.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorvane::cmd {
namespace {

class HelperProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh to stand in for the helper";
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-helper-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // A shell stands in for the helper: it runs each line read from the
    // channel, its output going back there, and tells where its standard
    // streams led when it started.
    script_ = dir_ + "/helper";
    std::ofstream(script_) << "#!/bin/sh\n"
                              "streams=$(readlink /proc/$$/fd/0):$(readlink /proc/$$/fd/1):"
                              "$(readlink /proc/$$/fd/2)\n"
                              "while IFS= read -r line <&" +
                                  std::to_string(kHelperChannel) + "; do eval \"$line\" >&" +
                                  std::to_string(kHelperChannel) + "; done\n";
    ASSERT_EQ(::chmod(script_.c_str(), 0700), 0);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // The helper's answer of exactly size bytes.
  static std::string answer(HelperProcess& helper, std::size_t size) {
    std::string got(size, '\0');
    EXPECT_TRUE(
        helper.receive(std::span(reinterpret_cast<std::uint8_t*>(got.data()), got.size())).ok());
    return got;
  }

  std::string dir_;
  std::string script_;
};

TEST_F(HelperProcessTest, RunsInAProcessGroupOfItsOwnAndEndsWithItsChannel) {
  Result<HelperProcess> helper = HelperProcess::start(script_);
  ASSERT_TRUE(helper.ok()) << helper.error().text();
  ASSERT_TRUE(helper->send("printf '%012d' \"$(cut -d' ' -f5 /proc/$$/stat)\"\n").ok());
  const long group = std::stol(answer(*helper, 12));
  EXPECT_GT(group, 0);
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
  helper->finish();  // returns only once the helper has ended
}

// Our standard streams while the helper starts: a pipe each, so that one
// the helper inherited would not pass for the null device (under ctest our
// standard input already is it).
class StreamsOnPipes {
 public:
  StreamsOnPipes() {
    for (int fd = 0; fd < 3; ++fd) {
      int ends[2];
      EXPECT_EQ(::pipe(ends), 0);
      saved_[fd] = ::dup(fd);
      EXPECT_EQ(::dup2(ends[fd == 0 ? 0 : 1], fd), fd);
      ::close(ends[0]);
      ::close(ends[1]);
    }
  }
  ~StreamsOnPipes() {
    for (int fd = 0; fd < 3; ++fd) {
      ::dup2(saved_[fd], fd);
      ::close(saved_[fd]);
    }
  }
  StreamsOnPipes(const StreamsOnPipes&) = delete;
  StreamsOnPipes& operator=(const StreamsOnPipes&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
};

TEST_F(HelperProcessTest, ItsStandardStreamsAreTheNullDevice) {
  Result<HelperProcess> helper = [&] {
    const StreamsOnPipes ours;
    return HelperProcess::start(script_);
  }();
  ASSERT_TRUE(helper.ok()) << helper.error().text();
  const std::string expected = "/dev/null:/dev/null:/dev/null";
  ASSERT_TRUE(helper->send("printf '%s' \"$streams\"\n").ok());
  EXPECT_EQ(answer(*helper, expected.size()), expected);
  helper->finish();
}

}  // namespace
}  // namespace quorvane::cmd

#endif
