// The command line end to end: usage, help, the parser's rejections, the version line, the
// home directory, and which single command the dispatch runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"
#include "quorvane/version.hpp"

namespace quorvane::e2e {
namespace {

const std::string kUsage =
    "Usage:\n"
    "    quorvane -G [-p <pubKey>] [-s <secKey>] [-W]\n"
    "    quorvane -R [-s <secKey>] [-p <pubKey>]\n"
    "    quorvane -C [-s <secKey>] [-W]\n"
    "    quorvane -S [-x <signature>] [-s <secKey>] [-c <comment>] [-t <comment>] -m <file>...\n"
    "    quorvane -V [-H] [-n] [-x <signature>] [-p <pubKey> | -P <pubKey> | -k <keys>] [-o] "
    "[-q | -Q ] -m <file>...\n"
    " \n"
    "Options:\n"
    "    -G               Generate a new public/secret key pair.       \n"
    "    -R               Re-create a public key file from a secret key.\n"
    "    -C               Change or remove the password of the secret key.\n"
    "    -S               Sign files with a secret key.\n"
    "    -V               Verify files with a public key.\n"
    "    -m <file>        The file to sign or verify.\n"
    "    -o               Combined with -V, output the file after verification.\n"
    "    -H               Combined with -V, require a signature over a pre-hashed file.\n"
    "    -n               Combined with -V, require the file name the signature names.\n"
    "    -p <pubKey>      Public key file (default: ./quorvane.pub)\n"
    "    -P <pubKey>      Public key as base64 string\n"
    "    -k <keys>        Trusted keys file: verify with the key the signature names.\n"
    "    -s <secKey>      Secret key file (default: $HOME/.quorvane/quorvane.key)\n"
    "    -W               Do not encrypt/decrypt the secret key with a password.\n"
    "    -x <signature>   Signature file (default: <file>.quorvan)\n"
    "    -c <comment>     Add a one-line untrusted comment.\n"
    "    -t <comment>     Add a one-line trusted comment.\n"
    "    -q               Quiet mode. Suppress output.\n"
    "    -Q               Pretty quiet mode. Combined with -V, only print the trusted comment.\n"
    "    -f               Combined with -G or -R, overwrite any existing public/secret key "
    "pair.\n"
    "    -v               Print version information.\n";

void expectVersionLine(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(r.out, std::string("quorvane ") + Version + " on linux-amd64\n");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(r.out, std::string("quorvane ") + Version + " on linux-arm64\n");
#else
  EXPECT_EQ(r.out.rfind(std::string("quorvane ") + Version + " on ", 0), 0u) << r.out;
#endif
}

TEST(CommandLine, UsageWithoutACommand) {
  Case c;
  // Help ends at once with status 0; without any command option the usage is a failure.
  struct Want {
    std::vector<std::string> args;
    int status;
  };
  const Want cases[] = {
      {{"-h"}, 0},
      {{"-help"}, 0},
      {{"-q", "-h", "-G"}, 0},
      {{}, 1},
      {{"--help"}, 1},
      {{"-q", "-m", "file", "-o"}, 1},
      {{"file", "-S", "-m", "file"}, 1},
      {{"--", "-G"}, 1},
      {{"-", "-G"}, 1},
  };
  for (const Want& w : cases) {
    RunResult r = c.run(w.args);
    EXPECT_EQ(r.status, w.status) << testing::PrintToString(w.args) << r;
    EXPECT_EQ(r.err, kUsage) << testing::PrintToString(w.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(w.args);
  }
  EXPECT_FALSE(c.exists(c.home() + "/.quorvane")) << "no command may have run";
}

TEST(CommandLine, ParserRejections) {
  Case c;
  struct Want {
    std::vector<std::string> args;
    std::string line;
  };
  const Want cases[] = {
      {{"-z"}, "flag provided but not defined: -z"},
      {{"-G", "-W", "-z"}, "flag provided but not defined: -z"},
      {{"-GWz"}, "flag provided but not defined: -z"},
      {{"-S", "-m"}, "flag needs an argument: -m"},
      {{"-Sm"}, "flag needs an argument: -m"},
      {{"-G", "-W", "-s"}, "flag needs an argument: -s"},
      {{"-G", "-W=x"}, "bad flag syntax: -="},
      {{"-G", "-W", "-x", "-sig"}, "flag provided but not defined: -i"},
      {{"-\xC3\xA9"}, "flag provided but not defined: -\xC3"},
  };
  for (const Want& w : cases) {
    RunResult r = c.run(w.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(w.args) << r;
    EXPECT_EQ(r.err, w.line + "\n" + kUsage) << testing::PrintToString(w.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(w.args);
  }
  EXPECT_FALSE(c.exists(c.home() + "/.quorvane")) << "no command may have run";
}

TEST(CommandLine, VersionWinsOverEveryCommand) {
  Case c;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-v"},
                                             {"-G", "-W", "-v"},
                                             {"-Vv", "-m", "f"},
                                             {"-S", "-m", "f", "-v"},
                                             {"-v", "-S", "-m", "f", "g"}}) {
    expectVersionLine(c.run(args));
  }
  EXPECT_FALSE(c.exists(c.home() + "/.quorvane"));
  EXPECT_FALSE(c.exists("quorvane.pub"));
}

// Words after the options are refused when a command would run: a glob
// after -m would leave files unsigned, a forgotten -x would leave -P unread.
// The key is encrypted and nothing comes on standard input, so a command that
// ran would fail on the password instead.
TEST(CommandLine, WordsLeftOverAreRefusedBeforeAnyCommandRuns) {
  Case c;
  const PrivateKey key = newKey();
  const std::string keyText = cheapEncrypted("pw", key);
  c.write("k.key", keyText, 0600);
  c.write("k.pub", publicText(key));
  c.write("c1.tar", "one");
  c.write("c2.tar", "two");
  struct Want {
    std::vector<std::string> args;
    std::string word;  // the first piece left over
  };
  const Want cases[] = {
      {{"-S", "-s", "k.key", "-m", "c1.tar", "c2.tar"}, "c2.tar"},
      {{"-V", "-m", "c1.tar", "c1.tar.quorvan", "-P", key.Public().String()}, "c1.tar.quorvan"},
      {{"-V", "-p", "k.pub", "-m", "c1.tar", "-x", "c1.sig", "stray", "-H"}, "stray"},
      {{"-S", "-s", "k.key", "--", "-m", "c1.tar"}, "-m"},
      {{"-Ss", "k.key", "-m", "c1.tar", "-"}, "-"},
      {{"-G-W"}, "-W"},
      {{"-R", "-s", "k.key", "-p", "new.pub", "new.pub"}, "new.pub"},
      {{"-C", "-W", "-s", "k.key", ""}, ""},
  };
  for (const Want& w : cases) {
    SCOPED_TRACE(testing::PrintToString(w.args));
    RunResult r = c.run(w.args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.err, "unexpected argument: " + w.word + "\n" + kUsage);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(c.exists("c1.tar.quorvan"));
  EXPECT_FALSE(c.exists("c2.tar.quorvan"));
  EXPECT_FALSE(c.exists("new.pub"));
  EXPECT_FALSE(c.exists(c.home() + "/.quorvane"));
  EXPECT_EQ(c.read("k.key"), keyText);
}

TEST(CommandLine, MissingHomeEndsEveryInvocation) {
  Case c;
  for (bool unset : {true, false}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-v"}, {"-h"}, {}, {"-z"}, {"-G", "-W"}}) {
      RunOptions o;
      o.unsetHome = unset;
      o.home = "";
      RunResult r = c.run(args, o);
      EXPECT_EQ(r.status, 1) << r;
#ifdef _WIN32
      EXPECT_EQ(r.err, "Error: failed to detect home directory: %userprofile% is not defined\n");
#else
      EXPECT_EQ(r.err, "Error: failed to detect home directory: $HOME is not defined\n");
#endif
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(c.exists("quorvane.pub"));
}

TEST(CommandLine, DefaultSecretKeyPathIsCleanedAnExplicitOneIsNot) {
  Case c;
  RunOptions o;
  o.home = c.home() + "//sub/./";
  c.mkdir(c.home() + "/sub");
  RunResult r = c.run({"-G", "-W"}, o);
  ASSERT_EQ(r.status, 0) << r;
#ifdef _WIN32
  // The cleaned default path has backslashes only.
  const std::string keyPath = c.home() + "\\sub\\.quorvane\\quorvane.key";
#else
  const std::string keyPath = c.home() + "/sub/.quorvane/quorvane.key";
#endif
  EXPECT_EQ(r.out.rfind("The secret key was saved as " + keyPath + " - Keep it secret!\n", 0), 0u)
      << r.out;
  EXPECT_TRUE(c.exists(c.home() + "/sub/.quorvane/quorvane.key"));

  r = c.run({"-G", "-W", "-s", ".//keys/./my.key", "-p", "other.pub"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.rfind("The secret key was saved as .//keys/./my.key - Keep it secret!\n", 0), 0u)
      << r.out;
  EXPECT_TRUE(c.exists("keys/my.key"));
}

TEST(CommandLine, DispatchRunsExactlyOneCommandByPriority) {
  Case c;
  c.write("f", "some content\n");
  c.write("g", "other content\n");
  // An unencrypted key pair, so that no command asks for a password.
  RunResult gen = c.run({"-V", "-G", "-W"});
  ASSERT_EQ(gen.status, 0) << gen;
  ASSERT_TRUE(c.exists("quorvane.pub"));
  ASSERT_TRUE(c.exists(c.home() + "/.quorvane/quorvane.key"));

  // -R before -C: re-creating the public key from an unencrypted key prints nothing, while
  // -C -W would announce the removal of the encryption.
  RunResult r = c.run({"-C", "-R", "-W", "-f"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");

  // -C before -S: the password change runs and nothing is signed.
  r = c.run({"-S", "-C", "-W", "-m", "f"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.rfind("Key encryption for [", 0), 0u) << r;
  EXPECT_FALSE(c.exists("f.quorvan"));

  // -S before -V, in one cluster; -m twice signs both, in order.
  r = c.run({"-VSm", "f", "-m", "g"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.find("verified"), std::string::npos) << r;
  EXPECT_TRUE(c.exists("f.quorvan"));
  EXPECT_TRUE(c.exists("g.quorvan"));

  // -Vm verifies the file that follows.
  r = c.run({"-Vm", "f"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.rfind("Signature and comment signature verified\n", 0), 0u) << r;

  // -x given twice keeps the second value.
  r = c.run({"-S", "-x", "first.sig", "-x", "second.sig", "-m", "f"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_FALSE(c.exists("first.sig"));
  EXPECT_TRUE(c.exists("second.sig"));

  // -G before everything else: the existing pair stops it, nothing is signed.
  r = c.run({"-S", "-G", "-m", "g", "-x", "third.sig"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r;
  EXPECT_FALSE(c.exists("third.sig"));
}

}  // namespace
}  // namespace quorvane::e2e
