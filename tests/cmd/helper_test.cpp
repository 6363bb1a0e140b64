// The helper process: started in a process group of its own, so that what a
// terminal sends the program's group (Ctrl-C, a hang-up) does not end the
// helper in the middle of a request; it ends when the program goes, by the
// end of its input, and can still drop a key pair it made but never saw kept.
#include "platform/helper.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

namespace quorvane::cmd {
namespace {

TEST(HelperProcess, RunsInAProcessGroupOfItsOwnAndEndsWithItsInput) {
  if (::access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh to stand in for the helper";
  // A shell stands in for the helper: it reads its commands from the channel.
  Result<HelperProcess> helper = HelperProcess::start("/bin/sh");
  ASSERT_TRUE(helper.ok()) << helper.error().text();
  ASSERT_TRUE(helper->send("printf '%012d' \"$(cut -d' ' -f5 /proc/$$/stat)\"\n").ok());
  std::array<std::uint8_t, 12> answer{};
  ASSERT_TRUE(helper->receive(answer).ok());
  const long group = std::stol(std::string(answer.begin(), answer.end()));
  EXPECT_GT(group, 0);
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
  helper->finish();  // returns only once the helper has ended
}

}  // namespace
}  // namespace quorvane::cmd

#endif
