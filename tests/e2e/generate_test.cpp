// -G end to end: the two key files, their bits and texts, the password read
// from redirected input, existing files, and the directories made for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"
#include "quorvane/private_key.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

std::string keyString(const std::string& publicText) {
  return publicText.substr(publicText.find('\n') + 1);
}

std::string argAfter(const std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) return args[i + 1];
  return "";
}

// "HOME/..." in a table stands for the case's home directory.
std::string underHome(const Case& c, const std::string& p) {
  if (p.rfind("HOME/", 0) != 0) return p;
  std::string rest = p.substr(4);
#ifdef _WIN32
  // The program writes the default path with backslashes only.
  std::replace(rest.begin(), rest.end(), '/', '\\');
#endif
  return c.home() + rest;
}

bool isFile(const Case& c, const std::string& rel) {
  std::error_code ec;
  return fs::is_regular_file(c.path(rel), ec);
}

TEST(Generate, WithoutPasswordWritesBothKeysAndPrintsTheSummary) {
  Case c;
  RunResult r = c.run({"-G", "-W", "-s", "sec.key", "-p", "key.pub"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");

  std::string sec = c.read("sec.key");
  EXPECT_EQ(sec.size(), 261u);
  EXPECT_EQ(sec.substr(0, kSecretComment.size()), kSecretComment);
  EXPECT_FALSE(IsEncrypted(sec));
  PrivateKey key = parsePlain(sec);

  // The public key file belongs to the secret key: the same ID and key.
  std::string pub = c.read("key.pub");
  EXPECT_GE(pub.size(), 98u);
  EXPECT_LE(pub.size(), 113u);
  EXPECT_NE(pub.back(), '\n');
  EXPECT_EQ(pub, publicText(key));

  EXPECT_EQ(r.out, summary("sec.key", "key.pub", key.Public().String()));
  EXPECT_MODE(c, "sec.key", 0600u);
  EXPECT_MODE(c, "key.pub", created(0644));
}

TEST(Generate, PasswordFromRedirectedInputEncryptsWithoutPrompt) {
  Case c;
  c.write("pw.txt", "correct horse\r\nnot read\n");
  RunOptions o;
  o.in = Stdin::File;
  o.input = "pw.txt";
  RunResult r = c.run({"-G", "-s", "sec.key", "-p", "key.pub"}, o);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");

  std::string pub = c.read("key.pub");
  EXPECT_EQ(r.out,
            std::string(kEncrypting) + "done\n\n" + summary("sec.key", "key.pub", keyString(pub)));

  std::string sec = c.read("sec.key");
  EXPECT_EQ(sec.size(), 261u);
  EXPECT_EQ(sec.substr(0, kSecretComment.size()), kSecretComment);
  EXPECT_MODE(c, "sec.key", 0600u);
  ASSERT_TRUE(IsEncrypted(sec));
  Result<PrivateKey> key = DecryptKey("correct horse", sec);
  ASSERT_TRUE(key.ok()) << key.error().text();
  EXPECT_EQ(publicText(key.value()), pub);
}

TEST(Generate, ExistingKeyFilesStopItBeforeAnyPasswordIsAsked) {
  struct Case_ {
    const char* name;
    std::vector<std::string> files, dirs;  // standing at the key paths beforehand
    std::vector<std::string> args;
    std::string named;  // the path the message names
  };
  // No -W and nothing on standard input: reaching the password read would
  // end in a different message.
  const std::vector<std::string> paths = {"-G", "-s", "sec.key", "-p", "key.pub"};
  const Case_ cases[] = {
      {"secret key file", {"sec.key"}, {}, paths, "sec.key"},
      {"public key file", {"key.pub"}, {}, paths, "key.pub"},
      {"both, secret named first", {"sec.key", "key.pub"}, {}, paths, "sec.key"},
      {"directory at secret key path", {}, {"sec.key"}, paths, "sec.key"},
      {"directory at public key path", {}, {"key.pub"}, paths, "key.pub"},
      {"default secret key path",
       {"HOME/.quorvane/quorvane.key"},
       {},
       {"-G"},
       "HOME/.quorvane/quorvane.key"},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    auto at = [&](const std::string& p) { return underHome(c, p); };
    for (const auto& f : k.files) c.write(at(f), "old", 0600);
    for (const auto& d : k.dirs) c.mkdir(at(d));
    RunResult r = c.run(k.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, existsError(at(k.named)));
    for (const auto& f : k.files) EXPECT_EQ(c.read(at(f)), "old") << f;
  }
}

TEST(Generate, ForceOverwritesBothFilesAndNarrowsTheSecretKeyBits) {
  Case c;
  c.write("sec.key", "old secret", 0644);
  c.write("key.pub", "old public", 0644);
  RunResult r = c.run({"-G", "-W", "-f", "-s", "sec.key", "-p", "key.pub"});
  ASSERT_EQ(r.status, 0) << r;
  PrivateKey key = parsePlain(c.read("sec.key"));
  EXPECT_EQ(c.read("key.pub"), publicText(key));
  EXPECT_MODE(c, "sec.key", 0600u);
}

// The directories made for the secret key are closed to everyone else; those
// made only for the public key are open to read. One that exists is left as
// it is.
TEST(Generate, MakesMissingDirectoriesOfBothPaths) {
  struct Case_ {
    const char* name;
    std::vector<std::string> args;
    std::string secret, pub;  // as named in the summary
    std::vector<std::pair<std::string, unsigned>> dirs;  // and their bits
  } cases[] = {
      {"nested paths",
       {"-G", "-W", "-s", "a/b/sec.key", "-p", "c/d/key.pub"},
       "a/b/sec.key",
       "c/d/key.pub",
       {{"a", 0700}, {"a/b", 0700}, {"c", 0755}, {"c/d", 0755}}},
      {"default paths",
       {"-G", "-W"},
       "HOME/.quorvane/quorvane.key",
       "quorvane.pub",
       {{"HOME/.quorvane", 0700}}},
      {"public key beside the secret key's directory",
       {"-G", "-W", "-s", "a/b/sec.key", "-p", "a/key.pub"},
       "a/b/sec.key",
       "a/key.pub",
       {{"a", 0700}, {"a/b", 0700}}},
      {"under a directory that exists",
       {"-G", "-W", "-s", "there/b/sec.key", "-p", "there/key.pub"},
       "there/b/sec.key",
       "there/key.pub",
       {{"there", 0751}, {"there/b", 0700}}},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    c.mkdir("there", 0751);
    auto at = [&](const std::string& p) { return underHome(c, p); };
    RunResult r = c.run(k.args);
    ASSERT_EQ(r.status, 0) << r;
    PrivateKey key = parsePlain(c.read(at(k.secret)));
    EXPECT_EQ(c.read(at(k.pub)), publicText(key));
    EXPECT_EQ(r.out, summary(at(k.secret), k.pub, key.Public().String()));
    for (const auto& [d, bits] : k.dirs) {
      EXPECT_MODE(c, at(d), d == "there" ? bits : created(bits));
    }
  }
}

TEST(Generate, FailuresReportTheCauseAndWriteNothingMore) {
  struct Case_ {
    const char* name;
    std::vector<std::string> files, dirs;  // made beforehand
    std::vector<std::string> args;
    std::string err;
    bool secretWritten;  // no rollback: a failed public key write leaves it
  } cases[] = {
      {"status query fails other than by absence",
       {"file"},
       {},
       {"-G", "-W", "-s", "file/sec.key", "-p", "key.pub"},
       // Windows has no status query that tells a file in the way: the open says so.
       kPosix ? "Error: stat file/sec.key: Not a directory\n"
              : "Error: open file/sec.key: " + systemWords(kParentIsAFile) + "\n",
       false},
      {"directory cannot be made",
       {"file"},
       {},
       {"-G", "-W", "-s", "file/sub/sec.key", "-p", "key.pub"},
       // 267 is ERROR_DIRECTORY: Windows refuses the directory that is a file.
       kPosix ? "Error: mkdir file/sub: Not a directory\n"
              : "Error: mkdir file: " + systemWords({ENOTDIR, 267}) + "\n",
       false},
      {"no password on standard input",
       {},
       {},
       {"-G", "-s", "sec.key", "-p", "key.pub"},
       "Error: failed to read password: EOF\n",
       false},
      {"secret key path is a directory, forced",
       {},
       {"sec.key"},
       {"-G", "-W", "-f", "-s", "sec.key", "-p", "key.pub"},
       "Error: sec.key is not a regular file\n",
       false},
      // The shell forbids the program to write any file data.
      {"secret key cannot be written",
       {},
       {},
       {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" -G -W -s sec.key -p key.pub",
        QUORVANE_BINARY},
       "Error: write sec.key: File too large\n",
       false},
      {"secret key cannot be written, forced",
       {"sec.key"},
       {},
       {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" -G -W -f -s sec.key -p key.pub",
        QUORVANE_BINARY},
       "Error: write sec.key.tmp: File too large\n",
       true},
      {"public key path is a directory, forced",
       {},
       {"key.pub"},
       {"-G", "-W", "-f", "-s", "sec.key", "-p", "key.pub"},
       "Error: open key.pub: " + systemWords(kIsADirectory) + "\n",
       true},
  };
  for (const Case_& k : cases) {
    if (k.args[0] == "-c" && !kPosix) continue;  // ulimit needs a POSIX shell
    SCOPED_TRACE(k.name);
    Case c;
    for (const auto& f : k.files) c.write(f, "x");
    for (const auto& d : k.dirs) c.mkdir(d);
    RunOptions o;
    if (k.args[0] == "-c") o.program = "/bin/sh";
    RunResult r = c.run(k.args, o);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    const std::string secret = o.program.empty() ? argAfter(k.args, "-s") : "sec.key";
    const std::string pub = o.program.empty() ? argAfter(k.args, "-p") : "key.pub";
    EXPECT_EQ(isFile(c, secret), k.secretWritten);
    EXPECT_FALSE(isFile(c, pub));
    // A secret key file made and not filled is removed again; older files
    // stay as they were.
    EXPECT_FALSE(c.exists(secret + ".tmp"));
    for (const auto& f : k.files) EXPECT_EQ(c.read(f), "x") << f;
  }
}

}  // namespace
}  // namespace quorvane::e2e
