#include "quorvane/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/sign.hpp"

namespace quorvane {
namespace {

// Key bytes are reached only through accessors, and a Reader only through
// NewReader.
template <class K>
concept OpenKeyFields = requires(K k) {
  k.id;
  k.bytes;
};
static_assert(!OpenKeyFields<PublicKey> && !OpenKeyFields<PrivateKey>);
static_assert(!std::is_constructible_v<Reader, Stream&>);

TEST(Result, ErrorOfSuccessIsEmpty) {
  const Status ok;
  const Result<int> value(7);
  for (const Error* e : {&ok.error(), &value.error()}) {
    EXPECT_EQ(e->text(), "");
    EXPECT_EQ(e->code(), 0);
  }
  EXPECT_EQ(value.status().error().text(), "");
}

using ResultDeathTest = ::testing::Test;

// Taking the value of a failure names the failure instead of a bare
// "wrong index" from the variant, whichever way it is taken.
TEST_F(ResultDeathTest, ValueOfFailureNamesTheError) {
#if defined(QUORVANE_EMULATED)
  // The threadsafe style runs the test program again, which an emulated
  // program cannot do where the system does not start foreign programs by
  // itself; forking alone works there, and this test starts no thread.
  GTEST_FLAG_SET(death_test_style, "fast");
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  Result<std::string> failed(Error("quorvane: decryption failed"));
  const Result<std::string>& constFailed = failed;
  const char* want = "value of a failed Result taken; its error: quorvane: decryption failed";
  EXPECT_DEATH((void)failed.value(), want);
  EXPECT_DEATH((void)constFailed->size(), want);
  EXPECT_DEATH((void)std::move(failed).value(), want);
}

}  // namespace
}  // namespace quorvane
