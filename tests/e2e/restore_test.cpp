// -R end to end: the public key file written again from the secret key,
// encrypted or not, and what stops it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"

namespace quorvane::e2e {
namespace {

// Neither run gets any input, and -R must stay silent, so this covers the path without a password
// prompt. The file that -G wrote serves as the expected text, which ties the two commands to one
// format.
TEST(Restore, RecreatesThePublicKeyFileThatGenerateWrote) {
  Case c;
  RunResult g = c.run({"-G", "-W", "-s", "sec.key", "-p", "key.pub"});
  ASSERT_EQ(g.status, 0) << g;
  std::string original = c.read("key.pub");
  // The file has to go first: without -f, -R refuses to replace an existing public key, and a
  // leftover file would make the later comparison meaningless.
  ASSERT_EQ(::unlink(c.path("key.pub").c_str()), 0);

  RunResult r = c.run({"-R", "-s", "sec.key", "-p", "key.pub"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(c.read("key.pub"), original);
  // The expected mode follows the umask of the test run: 022 leaves 0644, 077 leaves 0600.
  EXPECT_MODE(c, "key.pub", created(0644));
}

TEST(Restore, EncryptedKeyAsksOncePrintsProgressAndHonoursForce) {
  PrivateKey key = newKey();
  struct Case_ {
    const char* name;
    bool force;
    bool publicExists;
  } cases[] = {{"no public key file", false, false}, {"forced over an old one", true, true}};
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    // The password contains a space, so it only opens the key if the whole input line is taken.
    c.write("sec.key", cheapEncrypted("pass word", key), 0600);
    if (k.publicExists) c.write("key.pub", "old public", 0600);
    std::vector<std::string> args = {"-R", "-s", "sec.key", "-p", "key.pub"};
    if (k.force) args.push_back("-f");
    RunResult r = c.run(args, "pass word\n");
    ASSERT_EQ(r.status, 0) << r;
    // An exact match also counts the prompts, since a second unlock would repeat the progress
    // text.
    EXPECT_EQ(r.out, std::string(kDecrypting) + "done\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(c.read("key.pub"), publicText(key));
  }
}

TEST(Restore, ExistingPublicKeyStopsItBeforeTheSecretKeyIsTouched) {
  struct Case_ {
    const char* name;
    std::string secret;  // empty: no secret key file at all
  } cases[] = {
      {"secret key missing", ""},
      {"secret key encrypted, no password given", cheapEncrypted("pw", newKey())},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    if (!k.secret.empty()) c.write("sec.key", k.secret, 0600);
    c.write("key.pub", "old public");
    // Both cases expect the same message. Had the secret key been opened first, the missing one
    // would give an open error and the encrypted one a failed password read.
    RunResult r = c.run({"-R", "-s", "sec.key", "-p", "key.pub"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, existsError("key.pub"));
    EXPECT_EQ(c.read("key.pub"), "old public");
  }
}

TEST(Restore, FailuresReportTheCauseAndWriteNoPublicKey) {
  PrivateKey key = newKey();
  struct Case_ {
    const char* name;
    // The secret decides how far a case gets: an encrypted one needs the input line, a plain one
    // goes straight on to writing the public key.
    std::string secret;  // empty: no secret key file
    std::string publicPath;
    std::string input;
    std::string out, err;
  } cases[] = {
      {"wrong password", cheapEncrypted("right", key), "key.pub", "wrong\n",
       std::string(kDecrypting) + "\n", "Error: invalid password: quorvane: decryption failed\n"},
      {"no password on standard input", cheapEncrypted("right", key), "key.pub", "", "",
       "Error: failed to read password: EOF\n"},
      {"secret key missing", "", "key.pub", "", "",
       "Error: open sec.key: " + systemWords(kNoSuchFile) + "\n"},
      {"secret key does not parse", std::string(kSecretComment) + "AAAA", "key.pub", "", "",
       "Error: quorvane: invalid private key\n"},
      {"public key directory missing, none made", plainText(key), "missing/key.pub", "", "",
       "Error: open missing/key.pub: " + systemWords(kNoSuchParent) + "\n"},
      // A failed status query other than absence does not stop it; the write
      // then reports the cause.
      {"status query fails", plainText(key), "sec.key/key.pub", "", "",
       "Error: open sec.key/key.pub: " + systemWords(kParentIsAFile) + "\n"},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    if (!k.secret.empty()) c.write("sec.key", k.secret, 0600);
    RunResult r = c.run({"-R", "-s", "sec.key", "-p", k.publicPath}, k.input);
    EXPECT_EQ(r.status, 1) << r;
    // The progress text appears only once a password has been read: a wrong one leaves the line
    // without "done", while end of input prints nothing at all.
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, k.err);
    EXPECT_FALSE(c.exists(k.publicPath));
    // Unlike -S with -x, -R does not create the directories leading to its output.
    EXPECT_FALSE(c.exists("missing"));
  }
}

}  // namespace
}  // namespace quorvane::e2e
