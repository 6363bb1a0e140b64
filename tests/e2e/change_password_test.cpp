// -C end to end: adding, changing and removing the password of a secret key
// through a temporary file, and the old key surviving every failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"

namespace quorvane::e2e {
namespace {

// With -W this line comes once the key file has been read and before any password prompt. It is
// expected for a key that has no encryption too, but not when the key file is missing.
const std::string kNotice = "Key encryption for [sec.key] is going to be removed.\n";

TEST(ChangePassword, RemovesThePasswordOverAStaleTemporaryFile) {
  PrivateKey key = newKey();
  struct Case_ {
    const char* name;
    std::string before;
    // Removing a password takes one line, the current one; an unencrypted key reads nothing.
    std::string input;
    std::string out;
  } cases[] = {
      {"encrypted key", cheapEncrypted("old pw", key), "old pw\n",
       kNotice + std::string(kDecrypting) + "done\n\nPassword removed.\n"},
      {"unencrypted key", plainText(key), "", kNotice + "Password removed.\n"},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    c.write("sec.key", k.before, 0644);
    // Left over from an interrupted run, with bits too open for a secret.
    c.write("sec.key.tmp", "stale", 0644);
    RunResult r = c.run({"-C", "-W", "-s", "sec.key"}, k.input);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(c.read("sec.key"), plainText(key));
    // Both the key and the stale temporary file started as 0644, so 0600 can't be a mode carried
    // over from either of them.
    EXPECT_MODE(c, "sec.key", 0600u);
    EXPECT_FALSE(c.exists("sec.key.tmp"));
  }
}

TEST(ChangePassword, ChangesThePasswordWithTwoLinesOnStandardInput) {
  Case c;
  PrivateKey key = newKey();
  c.write("sec.key", cheapEncrypted("old pw", key), 0600);
  // The first line opens the key and the second is the new password, which is not asked for twice.
  RunResult r = c.run({"-C", "-s", "sec.key"}, "old pw\nnew pw\n");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, std::string(kDecrypting) + "done\n\n" + std::string(kEncrypting) +
                       "done\n\nPassword updated.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(c.exists("sec.key.tmp"));
  // Opening the file with the new password and comparing keys shows both that the password changed
  // and that the key itself did not.
  Result<PrivateKey> now = DecryptKey("new pw", c.read("sec.key"));
  ASSERT_TRUE(now.ok()) << now.error().text();
  EXPECT_TRUE(sameKey(now.value(), key));
}

// Standard input a file holding the current password's line and one byte more: the line feed
// that makes the new password empty. The file is set back after the first line, or the second
// read would find the end of the file.
TEST(ChangePassword, OneByteAfterTheCurrentPasswordOnAFile) {
  Case c;
  PrivateKey key = newKey();
  c.write("sec.key", cheapEncrypted("old", key), 0600);
  c.write("passwords", "old\n\n");
  RunResult r = c.run({"-C", "-s", "sec.key"}, {.in = Stdin::File, .input = c.path("passwords")});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  Result<PrivateKey> now = DecryptKey("", c.read("sec.key"));
  ASSERT_TRUE(now.ok()) << now.error().text();
  EXPECT_TRUE(sameKey(now.value(), key));
}

// Each case stops the change at a different step, and the expected output shows how far it got: a
// wrong password ends the decrypting line without "done", and a missing key prints nothing at all.
TEST(ChangePassword, FailuresLeaveTheOldKeyByteIdentical) {
  PrivateKey key = newKey();
  const std::string encrypted = cheapEncrypted("old pw", key);
  const std::string plain = plainText(key);
  // The binary runs under a shell that forbids it to write any file data.
  const std::string noFileData = "trap '' XFSZ; ulimit -f 0; exec \"$0\" -C -W -s sec.key";
  struct Case_ {
    const char* name;
    std::string before;  // empty: no key file
    bool tmpIsDirectory;
    std::vector<std::string> args;
    std::string input;
    std::string out, err;
    // The arguments then go to /bin/sh, where the word after the script becomes $0, the binary
    // that exec starts. An ignored XFSZ stays ignored across exec, so going over the zero size
    // limit makes the write fail with "File too large" instead of killing the process.
    bool viaShell;
  } cases[] = {
      {"wrong current password",
       encrypted,
       false,
       {"-C", "-s", "sec.key"},
       "bad pw\nnew pw\n",
       std::string(kDecrypting) + "\n",
       "Error: invalid password: quorvane: decryption failed\n",
       false},
      {"wrong current password, removing",
       encrypted,
       false,
       {"-C", "-W", "-s", "sec.key"},
       "bad pw\n",
       kNotice + std::string(kDecrypting) + "\n",
       "Error: invalid password: quorvane: decryption failed\n",
       false},
      {"no new password",
       plain,
       false,
       {"-C", "-s", "sec.key"},
       "",
       "",
       "Error: failed to read password: EOF\n",
       false},
      {"key file missing",
       "",
       false,
       {"-C", "-W", "-s", "sec.key"},
       "",
       "",
       "Error: open sec.key: " + systemWords(kNoSuchFile) + "\n",
       false},
      {"temporary path taken by a directory",
       plain,
       true,
       {"-C", "-W", "-s", "sec.key"},
       "",
       kNotice,
       "Error: sec.key.tmp is not a regular file\n",
       false},
      {"temporary file cannot be written",
       plain,
       false,
       {"-c", noFileData, QUORVANE_BINARY},
       "",
       kNotice,
       "Error: write sec.key.tmp: File too large\n",
       true},
  };
  for (const Case_& k : cases) {
    if (k.viaShell && !kPosix) continue;  // ulimit needs a POSIX shell
    SCOPED_TRACE(k.name);
    Case c;
    // An empty text means no key file is made, so the open itself fails.
    if (!k.before.empty()) c.write("sec.key", k.before, 0600);
    if (k.tmpIsDirectory) c.mkdir("sec.key.tmp");
    RunOptions o;
    o.input = k.input;
    if (k.viaShell) o.program = "/bin/sh";
    RunResult r = c.run(k.args, o);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, k.err);
    if (!k.before.empty()) {
      EXPECT_EQ(c.read("sec.key"), k.before);
      EXPECT_MODE(c, "sec.key", 0600u);
    }
    // A directory at the temporary path must still be there afterwards; in the other cases nothing
    // may be left, even after the failed write.
    EXPECT_EQ(c.exists("sec.key.tmp"), k.tmpIsDirectory);
  }
}

}  // namespace
}  // namespace quorvane::e2e
