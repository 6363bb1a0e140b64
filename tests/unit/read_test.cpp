#include "read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quorvane/public_key.hpp"
#include "quorvane/signature.hpp"
#include "quorvane/stream.hpp"
#include "test_files.hpp"

namespace quorvane {
namespace {

using testing::TempDir;

// Both readers stop at the cap whatever the file holds; up to the cap the
// contents reach the parser (blank lines: each parser skips them, so they
// would be accepted, not merely refused for their size).
TEST(ReadWholeFile, StopsPastTheCap) {
  TempDir dir;
  const std::string pub =
      "untrusted comment: quorvane public key: "
      "1\nRWQBAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string atCap = dir.write("at", pub + std::string(MaxTextSize - pub.size(), '\n'));
  const std::string overCap =
      dir.write("over", pub + std::string(MaxTextSize + 1 - pub.size(), '\n'));

  Result<std::string> at = readWholeFile(atCap);
  ASSERT_TRUE(at.ok()) << at.error().text();
  EXPECT_EQ(at->size(), MaxTextSize);
  EXPECT_TRUE(PublicKeyFromFile(atCap).ok());

  struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"one byte over", overCap},
#if !defined(_WIN32)
      {"endless device", "/dev/zero"},
#endif
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string want = k.path + " is too large";
    Result<std::string> text = readWholeFile(k.path);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text(), want);
    Result<PublicKey> key = PublicKeyFromFile(k.path);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().text(), want);
    Result<Signature> sig = SignatureFromFile(k.path);
    ASSERT_FALSE(sig.ok());
    EXPECT_EQ(sig.error().text(), want);
  }
}

}  // namespace
}  // namespace quorvane
