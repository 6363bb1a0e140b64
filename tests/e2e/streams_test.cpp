// "-" as a path: -m - is standard input for -S and -V, -x - standard output
// for -S and standard input for -V. Data through a pipe is signed and
// verified exactly as the same bytes in a file, and standard input carries
// one thing only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"
#include "quorvane/sign.hpp"
#include "sign_internal.hpp"
#include "signing.hpp"
#include "test_bytes.hpp"

namespace quorvane::e2e {
namespace {

using testing::bytesOf;

// Larger than a pipe holds, so the program must read while the harness writes.
const std::string kContent = varied(300000) + "the end\n";

TEST(StandardStreams, SignThroughAPipeVerifyTheFileAndTheReverse) {
  Case c;
  const TestKeys keys = writeKeys(c);
  c.write("f.bin", kContent);

  // Signed from standard input; the default trusted comment names the file "-".
  RunResult r = runSign(c, {"-m", "-", "-x", "piped.sig"}, {.input = kContent});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(c.exists("-")) << "standard input is no file named -";
  const Signature piped = parseSignature(c.read("piped.sig"));
  EXPECT_EQ(piped.Algorithm, AlgorithmPrehashed);
  EXPECT_TRUE(piped.TrustedComment.ends_with("\tfilename:-")) << piped.TrustedComment;
  RunResult v = runVerify(c, {"-q", "-m", "f.bin", "-x", "piped.sig"});
  EXPECT_EQ(v.status, 0) << v;

  // A file's signature verifies the same bytes arriving on standard input.
  r = runSign(c, {"-t", "from the file", "-m", "f.bin"});
  ASSERT_EQ(r.status, 0) << r;
  v = runVerify(c, {"-m", "-", "-x", "f.bin.quorvan"}, {.input = kContent});
  EXPECT_EQ(v.status, 0) << v;
  EXPECT_EQ(v.out, "Signature and comment signature verified\nTrusted comment: from the file\n");
  v = runVerify(c, {"-m", "-", "-x", "f.bin.quorvan"}, {.input = kContent + "x"});
  EXPECT_EQ(v.status, 1) << v;
  EXPECT_EQ(v.err, "Error: signature verification failed\n");

  // -x -: the signature text alone on standard output, from a file and from standard input.
  for (const std::string& from : {std::string("f.bin"), std::string("-")}) {
    SCOPED_TRACE(from);
    r = runSign(c, {"-t", "to output", "-m", from, "-x", "-"}, {.input = kContent});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, SignWithComments(keys.priv, bytesOf(kContent), "to output",
                                      "signature from quorvane secret key")
                         .value());
    EXPECT_FALSE(c.exists("-"));
  }
}

// -V reads the message or the signature from standard input, for both kinds of signature;
// -o writes the bytes out only once they are verified.
TEST(StandardStreams, VerifyEitherInputFromAPipe) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    Case c;
    const TestKeys keys = writeKeys(c);
    c.write("f.bin", kContent);
    const std::string text =
        legacy ? sign(keys.priv, bytesOf(kContent), "piped", "u", false)
               : SignWithComments(keys.priv, bytesOf(kContent), "piped", "u").value();
    c.write("f.sig", text);
    const std::string lines = "Signature and comment signature verified\nTrusted comment: piped\n";

    struct Row {
      const char* name;
      std::vector<std::string> args;
      std::string input;
      int status;
      std::string out;
      std::string err;
    };
    const Row rows[] = {
        {"message piped", {"-m", "-", "-x", "f.sig"}, kContent, 0, lines, ""},
        {"message piped, -o", {"-o", "-m", "-", "-x", "f.sig"}, kContent, 0, lines + kContent, ""},
        {"message piped, -q -o", {"-q", "-o", "-m", "-", "-x", "f.sig"}, kContent, 0, kContent, ""},
        {"changed message piped, -o",
         {"-o", "-m", "-", "-x", "f.sig"},
         "x" + kContent,
         1,
         "",
         "Error: signature verification failed\n"},
        {"signature piped", {"-m", "f.bin", "-x", "-"}, text, 0, lines, ""},
        {"signature piped, -o", {"-o", "-m", "f.bin", "-x", "-"}, text, 0, lines + kContent, ""},
        {"damaged signature piped",
         {"-m", "f.bin", "-x", "-"},
         text.substr(0, 60),
         1,
         "",
         "Error: quorvane: invalid signature\n"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      RunResult r = runVerify(c, row.args, {.input = row.input});
      EXPECT_EQ(r.status, row.status) << r;
      EXPECT_EQ(r.out, row.out);
      EXPECT_EQ(r.err, row.err);
    }
  }
}

// Standard input carries one thing: whatever would read it twice, or would read a signature
// that has nowhere to go, stops before a byte of it is read (the shell's cat gets it all).
TEST(StandardStreams, Refusals) {
  QUORVANE_POSIX_ONLY("a POSIX shell");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {"-S without -x",
       {"-S", "-s", "plain.key", "-m", "-"},
       "Error: -x is needed to sign standard input\n"},
      {"-S with another file",
       {"-S", "-s", "plain.key", "-m", "-", "-m", "f"},
       "Error: -x is needed to sign standard input\n"},
      {"-S, password from standard input",
       {"-S", "-s", "locked.key", "-m", "-", "-x", "s.sig"},
       "Error: standard input carries data; give the password with QUORVANE_PASSWORD_FILE\n"},
      {"-V without -x",
       {"-V", "-p", "k.pub", "-m", "-"},
       "Error: -x is needed to verify standard input\n"},
      {"-V, both from standard input",
       {"-V", "-p", "k.pub", "-m", "-", "-x", "-"},
       "Error: -m - and -x - cannot both be standard input\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    const PrivateKey key = newKey();
    c.write("plain.key", plainText(key), 0600);
    c.write("locked.key", cheapEncrypted("pass phrase", key), 0600);
    c.write("k.pub", publicText(key));
    c.write("f", "f");
    std::vector<std::string> args = {"-c", "\"$0\" \"$@\"; s=$?; cat; exit $s", QUORVANE_BINARY};
    args.insert(args.end(), row.args.begin(), row.args.end());
    RunOptions o;
    o.program = "/bin/sh";
    o.input = "pass phrase\n" + kContent;
    RunResult r = c.run(args, o);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, row.err);
    EXPECT_TRUE(r.out == o.input) << "standard input was read: " << r.out.size() << " bytes left";
    EXPECT_FALSE(c.exists("s.sig"));
    EXPECT_FALSE(c.exists("f.quorvan"));
  }
}

// With the signature on standard output, the key derivation's progress line goes to standard
// error, and a file named "-" is still reached as ./-.
TEST(StandardStreams, ProgressMovesToStandardErrorAndDashStaysAFileAsDotSlash) {
  Case c;
  const PrivateKey key = newKey();
  c.write("locked.key", cheapEncrypted("pass phrase", key), 0600);
  c.write("k.pub", publicText(key));
  c.write("-", "a file named dash");
  RunResult r =
      c.run({"-S", "-s", "locked.key", "-t", "dash", "-m", "./-", "-x", "-"}, "pass phrase\n");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, std::string(kDecrypting) + "done\n\n");
  c.write("dash.sig", r.out);
  EXPECT_EQ(parseSignature(r.out).TrustedComment, "dash");
  RunResult v = c.run({"-V", "-q", "-p", "k.pub", "-m", "./-", "-x", "dash.sig"});
  EXPECT_EQ(v.status, 0) << v;

  r = c.run({"-S", "-s", "locked.key", "-m", "./-"}, "pass phrase\n");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, std::string(kDecrypting) + "done\n\n");
  EXPECT_TRUE(parseSignature(c.read("-.quorvan")).TrustedComment.ends_with("\tfilename:-"));
}

}  // namespace
}  // namespace quorvane::e2e
