// Passwords from the file QUORVANE_PASSWORD_FILE names: one per line in the order the command
// asks, the last line ended by the end of the file as well, no prompt, standard input unread.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"

namespace quorvane::e2e {
namespace {

const char* const kVariable = "QUORVANE_PASSWORD_FILE";

// Runs the program with the password file at pw.txt (holding contents, or absent), or with
// the variable set to what is given.
RunResult runWith(const Case& c, const std::vector<std::string>& args,
                  const std::optional<std::string>& contents, const std::string& input = "",
                  const std::optional<std::string>& variable = std::nullopt) {
  if (contents) c.write("pw.txt", *contents, 0600);
  RunOptions o;
  o.input = input;
  o.env = {{kVariable, variable.value_or(c.path("pw.txt"))}};
  return c.run(args, o);
}

TEST(PasswordFile, SignWithTheFirstLine) {
  const PrivateKey key = newKey();
  const std::string signedOut = std::string(kDecrypting) + "done\n\n";
  struct Row {
    const char* what;
    std::optional<std::string> contents;  // nothing: no file
    std::string input;                    // on standard input
    std::optional<std::string> variable;  // the variable's value, if not the file's path
    std::string err;                      // empty: signed
  };
  const Row rows[] = {
      {"one line with its end", "pw\n", "", {}, ""},
      {"one line without its end", "pw", "", {}, ""},
      {"CR LF", "pw\r\n", "", {}, ""},
      {"later lines unused", "pw\nother\n", "", {}, ""},
      {"standard input unread", "pw", "wrong\n", {}, ""},
      {"empty file", "", "pw\n", {}, "Error: failed to read password: EOF\n"},
      {"a lone CR is no line end", "pw\r", "", {}, "invalid password"},
      {"missing file", {}, "pw\n", {}, "missing"},
      {"variable set but empty: standard input", "wrong\n", "pw\n", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Case c;
    c.write("sec.key", cheapEncrypted("pw", key), 0600);
    c.write("msg.txt", "hello");
    RunResult r =
        runWith(c, {"-S", "-s", "sec.key", "-m", "msg.txt"}, row.contents, row.input, row.variable);
    if (row.err.empty()) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, signedOut);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(c.exists("msg.txt.quorvan"));
      continue;
    }
    EXPECT_EQ(r.status, 1) << r;
    if (row.err == "missing") {
      EXPECT_EQ(r.err, "Error: failed to read password: open " + c.path("pw.txt") + ": " +
                           systemWords(kNoSuchFile) + "\n");
      EXPECT_EQ(r.out, "");
    } else if (row.err == "invalid password") {
      EXPECT_EQ(r.err.rfind("Error: invalid password: ", 0), 0u) << r;
    } else {
      EXPECT_EQ(r.err, row.err);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(c.exists("msg.txt.quorvan"));
  }
}

// -C takes the current password, then the new one; with -W only the current one.
TEST(PasswordFile, ChangePasswordTakesTwoLines) {
  const PrivateKey key = newKey();
  const std::string decrypted = std::string(kDecrypting) + "done\n\n";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string contents;
    std::string out, err;
    std::optional<std::string> newPassword;  // nothing: the key stays unencrypted or unchanged
  };
  const Row rows[] = {
      {"current, then new without its end",
       {"-C"},
       "old\r\nnew",
       decrypted + std::string(kEncrypting) + "done\n\nPassword updated.\n",
       "",
       "new"},
      {"fewer lines than needed",
       {"-C"},
       "old\n",
       decrypted,
       "Error: failed to read password: EOF\n",
       {}},
      {"-W takes the current one only",
       {"-C", "-W"},
       "old",
       "Key encryption for [sec.key] is going to be removed.\n" + decrypted + "Password removed.\n",
       "",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Case c;
    const std::string before = cheapEncrypted("old", key);
    c.write("sec.key", before, 0600);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-s", "sec.key"});
    RunResult r = runWith(c, args, row.contents, "wrong\nwrong\n");
    EXPECT_EQ(r.out, row.out) << r;
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
    EXPECT_FALSE(c.exists("sec.key.tmp"));
    const std::string after = c.read("sec.key");
    if (row.newPassword) {
      Result<PrivateKey> now = DecryptKey(*row.newPassword, after);
      ASSERT_TRUE(now.ok()) << now.error().text();
      EXPECT_TRUE(sameKey(now.value(), key));
    } else if (row.err.empty()) {
      EXPECT_EQ(after, plainText(key));
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

// -G reads the new password once: no introduction, no confirmation.
TEST(PasswordFile, GenerateReadsTheNewPasswordOnce) {
  Case c;
  RunResult r =
      runWith(c, {"-G", "-s", "sec.key", "-p", "key.pub"}, "new\nnot a confirmation\n", "wrong\n");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(std::string(kEncrypting) + "done\n\nThe secret key was saved as ", 0), 0u)
      << r.out;
  Result<PrivateKey> key = DecryptKey("new", c.read("sec.key"));
  ASSERT_TRUE(key.ok()) << key.error().text();
  EXPECT_EQ(c.read("key.pub"), publicText(key.value()));
}

// A password file that cannot be read stops -G before it makes a directory or a file.
TEST(PasswordFile, UnreadableFileStopsGenerateBeforeAnythingIsWritten) {
  Case c;
  RunResult r = runWith(c, {"-G", "-s", "keys/sec.key", "-p", "pub/key.pub"}, std::nullopt);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: failed to read password: open " + c.path("pw.txt") + ": " +
                       systemWords(kNoSuchFile) + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(c.exists("keys"));
  EXPECT_FALSE(c.exists("pub"));
  // Without a password nothing is read: -W does not need the file.
  r = runWith(c, {"-G", "-W", "-s", "keys/sec.key", "-p", "pub/key.pub"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(c.exists("keys/sec.key"));
}

// What the variable is for in a pipeline: the data on standard input, the
// password in the file. An encrypted key then signs standard input.
TEST(PasswordFile, SignsStandardInputWithAnEncryptedKey) {
  const PrivateKey key = newKey();
  Case c;
  c.write("sec.key", cheapEncrypted("pw", key), 0600);
  c.write("key.pub", publicText(key));
  c.write("msg.txt", "piped data\n");
  RunResult r =
      runWith(c, {"-S", "-s", "sec.key", "-m", "-", "-x", "msg.sig"}, "pw", "piped data\n");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  RunResult v = c.run({"-V", "-p", "key.pub", "-m", "msg.txt", "-x", "msg.sig"});
  EXPECT_EQ(v.status, 0) << v;
}

}  // namespace
}  // namespace quorvane::e2e
