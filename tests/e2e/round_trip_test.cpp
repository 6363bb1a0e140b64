// A key's whole life as a user lives it: a password-protected key pair, a
// signature, a new password, another signature, a lost public key made again,
// and both signatures verified with it. Every unlock here runs scrypt at full
// cost, so this is the one place where that cost is paid end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "harness.hpp"

namespace quorvane::e2e {
namespace {

TEST(RoundTrip, KeyLifeFromGenerationToRecreatedPublicKey) {
  Case c;
  const std::string decrypting =
      "Deriving a key from the password in order to decrypt the secret key... ";
  c.write("first.txt", "the first release\n");
  c.write("second.txt", "the second release\n");

  RunResult g = c.run({"-G"}, "old password\n");
  ASSERT_EQ(g.status, 0) << g;
  const std::string publicKey = c.read("quorvane.pub");

  RunResult s1 = c.run({"-S", "-m", "first.txt"}, "old password\n");
  ASSERT_EQ(s1.status, 0) << s1;
  EXPECT_EQ(s1.out, decrypting + "done\n\n");

  RunResult ch = c.run({"-C"}, "old password\nnew password\n");
  ASSERT_EQ(ch.status, 0) << ch;
  EXPECT_EQ(ch.out, decrypting + "done\n\n" +
                        "Deriving a key from the password in order to encrypt the secret key... "
                        "done\n\nPassword updated.\n");

  // The old password no longer opens the key; the new one does.
  RunResult refused = c.run({"-S", "-m", "second.txt"}, "old password\n");
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_EQ(refused.err, "Error: invalid password: quorvane: decryption failed\n");
  RunResult s2 = c.run({"-S", "-m", "second.txt"}, "new password\n");
  ASSERT_EQ(s2.status, 0) << s2;

  ASSERT_EQ(::unlink(c.path("quorvane.pub").c_str()), 0);
  RunResult r = c.run({"-R"}, "new password\n");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, decrypting + "done\n");
  EXPECT_EQ(c.read("quorvane.pub"), publicKey);

  for (const char* file : {"first.txt", "second.txt"}) {
    SCOPED_TRACE(file);
    RunResult v = c.run({"-V", "-m", file});
    EXPECT_EQ(v.status, 0) << v;
    EXPECT_EQ(v.out.rfind("Signature and comment signature verified\nTrusted comment: ", 0), 0u)
        << v;
  }
}

}  // namespace
}  // namespace quorvane::e2e
