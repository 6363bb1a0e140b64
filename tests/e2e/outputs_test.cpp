// No command writes over one of its own inputs: -S puts no signature over a
// file it signs or over the secret key, -R no public key over the secret key,
// however the two names are spelt. The key is encrypted and nothing comes on
// standard input, so a refusal that came only after the password prompt
// would show up as a password error instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"

namespace quorvane::e2e {
namespace {

// Names the signature file as given ("ABS:" as in the arguments).
std::string overSigned(const std::string& signature) {
  return "Error: the signature file and the signed file must be different files: " + signature +
         "\n";
}
const std::string kOverKey =
    "Error: the signature file and the secret key must be different files\n";
const std::string kKeyFiles = "Error: the secret key and the public key must be different files\n";

struct Row {
  const char* name;
  std::vector<std::string> args;  // "ABS:" before a path makes it absolute
  std::string err;
  bool portable = true;  // false: needs symbolic links
  bool windowsOnly = false;
};

// A case with an encrypted key k.key, its public key, two files to sign, a
// directory sub and (where the system has them) links to the key and to msg.txt.
struct Fixture {
  Case c;
  std::string key = cheapEncrypted("pw", newKey());
  Fixture() {
    c.write("k.key", key, 0600);
    c.write("msg.txt", "message");
    c.write("other.txt", "other");
    c.mkdir("sub");
    if (kPosix) {
      std::filesystem::create_symlink("k.key", c.path("key.link"));
      std::filesystem::create_symlink("msg.txt", c.path("msg.link"));
    }
  }
  std::vector<std::string> args(std::vector<std::string> args) const {
    for (std::string& a : args) {
      if (a.starts_with("ABS:")) a = c.path(a.substr(4));
    }
    return args;
  }
  // Nothing written, nothing asked, the inputs as they were.
  void expectUntouched() const {
    EXPECT_EQ(c.read("k.key"), key);
    EXPECT_EQ(c.read("msg.txt"), "message");
    EXPECT_EQ(c.read("other.txt"), "other");
    EXPECT_FALSE(c.exists("msg.txt.quorvan"));
    EXPECT_FALSE(c.exists("other.txt.quorvan"));
    EXPECT_FALSE(c.exists("quorvane.pub"));
  }
};

// Runs command followed by each row's arguments in a fresh fixture: refused
// with the row's text, before any password, with nothing written.
void expectRefusals(const std::vector<std::string>& command, std::span<const Row> rows) {
  for (const Row& row : rows) {
    if (!(row.portable || kPosix) || (row.windowsOnly && kPosix)) continue;
    SCOPED_TRACE(row.name);
    Fixture f;
    std::vector<std::string> args = f.args(row.args);
    args.insert(args.begin(), command.begin(), command.end());
    RunResult r = f.c.run(args);
    EXPECT_EQ(r.status, 1) << r;
    std::string err = row.err;
    if (const std::size_t abs = err.find("ABS:"); abs != std::string::npos) {
      const std::size_t end = err.find('\n', abs);
      err.replace(abs, end - abs, f.c.path(err.substr(abs + 4, end - abs - 4)));
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "") << "no password asked";
    f.expectUntouched();
  }
}

TEST(OutputsAreNotInputs, SignRefusesToWriteOverWhatItReads) {
  const Row rows[] = {
      {"-x names the file", {"-m", "msg.txt", "-x", "msg.txt"}, overSigned("msg.txt")},
      {"-x names the file, spelt otherwise",
       {"-m", "msg.txt", "-x", "sub/../msg.txt"},
       overSigned("sub/../msg.txt")},
      {"-x names the file by its absolute path",
       {"-m", "./msg.txt", "-x", "ABS:msg.txt"},
       overSigned("ABS:msg.txt")},
      {"-x names the file through a link",
       {"-m", "msg.txt", "-x", "msg.link"},
       overSigned("msg.link"),
       false},
      {"-x names the secret key", {"-m", "msg.txt", "-x", "k.key"}, kOverKey},
      {"-x names the secret key, spelt otherwise",
       {"-m", "msg.txt", "-x", "./sub/../k.key"},
       kOverKey},
      {"-x names the secret key through a link",
       {"-m", "msg.txt", "-x", "key.link"},
       kOverKey,
       false},
      {"the signature of one file is a later file",
       {"-m", "msg.txt", "-m", "other.txt", "-m", "msg.txt.quorvan"},
       overSigned("msg.txt.quorvan")},
      {"the signature of a later file is an earlier file",
       {"-m", "msg.txt.quorvan", "-m", "msg.txt"},
       overSigned("msg.txt.quorvan")},
      {"another letter case",
       {"-m", "msg.txt", "-x", "MSG.TXT"},
       overSigned("MSG.TXT"),
       true,
       true},
      {"another letter case, file not there yet",
       {"-m", "msg.txt", "-m", "MSG.TXT.QUORVAN"},
       overSigned("msg.txt.quorvan"),
       true,
       true},
  };
  expectRefusals({"-S", "-s", "k.key"}, rows);

  // The default signature path of a file is the secret key.
  Fixture f;
  f.c.write("msg.txt.quorvan", f.key, 0600);
  RunResult r = f.c.run({"-S", "-s", "msg.txt.quorvan", "-m", "msg.txt"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, kOverKey);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(f.c.read("msg.txt.quorvan"), f.key);
}

// What the check lets through: distinct files, a file listed twice (signed
// twice into one signature file), -x beside the file.
TEST(OutputsAreNotInputs, SignStillSignsDistinctFiles) {
  Fixture f;
  RunResult r =
      f.c.run({"-S", "-s", "k.key", "-m", "msg.txt", "-m", "other.txt", "-m", "msg.txt"}, "pw\n");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(f.c.exists("msg.txt.quorvan"));
  EXPECT_TRUE(f.c.exists("other.txt.quorvan"));
  r = f.c.run({"-S", "-s", "k.key", "-m", "msg.txt", "-x", "sub/msg.sig"}, "pw\n");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(f.c.exists("sub/msg.sig"));
  EXPECT_EQ(f.c.read("k.key"), f.key);
  EXPECT_EQ(f.c.read("msg.txt"), "message");
}

TEST(OutputsAreNotInputs, RestoreRefusesToWriteTheSecretKeyOver) {
  const Row rows[] = {
      {"the same path", {"-p", "k.key"}, kKeyFiles},
      {"the same path, forced", {"-f", "-p", "k.key"}, kKeyFiles},
      {"spelt otherwise, forced", {"-f", "-p", "sub/../k.key"}, kKeyFiles},
      {"absolute and relative, forced", {"-f", "-p", "ABS:k.key"}, kKeyFiles},
      {"through a link", {"-p", "key.link"}, kKeyFiles, false},
      {"through a link, forced", {"-f", "-p", "key.link"}, kKeyFiles, false},
      {"another letter case, forced", {"-f", "-p", "K.KEY"}, kKeyFiles, true, true},
  };
  expectRefusals({"-R", "-s", "k.key"}, rows);
}

}  // namespace
}  // namespace quorvane::e2e
