// The verify command as a user runs it: both kinds of signature, what it
// prints, what it writes out with -o, and how it refuses.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "harness.hpp"
#include "quorvane/sign.hpp"
#include "sign_internal.hpp"
#include "signing.hpp"
#include "test_bytes.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

enum class Kind { Prehashed, Legacy };

const char* name(Kind k) { return k == Kind::Prehashed ? "prehashed" : "legacy"; }

using testing::bytesOf;

constexpr const char* kUntrusted = "kept aside";

// Signs file (in the case) with k.key and writes file.quorvan: a prehashed
// signature through the program, a legacy one through the library, since
// the program no longer makes them.
void signAs(const Case& c, const TestKeys& keys, Kind kind, const std::string& file,
            const std::string& trusted) {
  if (kind == Kind::Prehashed) {
    RunResult r = runSign(c, {"-t", trusted, "-c", kUntrusted, "-m", file});
    ASSERT_EQ(r.status, 0) << r;
    return;
  }
  const std::string content = c.read(file);
  c.write(file + ".quorvan",
          sign(keys.priv, bytesOf(content), trusted, kUntrusted, /*prehashed=*/false));
}

// Used by POSIX-only tests; a Windows build compiles it unused.
[[maybe_unused]] std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What each combination of -q, -Q and -o prints, for both signature kinds and
// for files kept in memory or spilled to a temporary file by -o.
TEST(Verify, OutputModes) {
  struct Row {
    std::vector<std::string> flags;
    bool verified;  // the "Signature and comment signature verified" line
    bool comment;   // the "Trusted comment: ..." line
    bool content;   // the file's bytes
  };
  const Row rows[] = {
      {{}, true, true, false},
      {{"-Q"}, false, true, false},
      {{"-q"}, false, false, false},
      {{"-q", "-Q"}, false, false, false},
      {{"-o"}, true, true, true},
      {{"-Q", "-o"}, false, true, true},
      {{"-q", "-o"}, false, false, true},
  };
  for (Kind kind : {Kind::Prehashed, Kind::Legacy}) {
    for (std::size_t size : {std::size_t{1000}, std::size_t{3 * 1024 * 1024 + 5}}) {
      Case c;
      TestKeys keys = writeKeys(c);
      const std::string content = varied(size);
      c.write("data.bin", content);
      signAs(c, keys, kind, "data.bin", "built on host 7");
      for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << name(kind) << ", " << size << " bytes, flags "
                                        << ::testing::PrintToString(row.flags));
        std::vector<std::string> args = row.flags;
        args.insert(args.end(), {"-m", "data.bin"});
        RunResult r = runVerify(c, args);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, "");
        std::string want;
        if (row.verified) want += "Signature and comment signature verified\n";
        if (row.comment) want += "Trusted comment: built on host 7\n";
        if (row.content) want += content;
        EXPECT_TRUE(r.out == want)
            << "stdout differs; " << r.out.size() << " bytes, want " << want.size();
      }
    }
  }
}

// Only the file and the trusted comment are covered; the untrusted comment
// is not.
TEST(Verify, DetectsChanges) {
  struct Row {
    const char* name;
    std::string from;  // replaced in the file (data.txt) or signature (data.txt.quorvan)
    std::string to;
    bool inSignature;
    bool verifies;
  };
  const Row rows[] = {
      {"one byte of the file", "payload", "paYload", false, false},
      {"a byte added to the file", "payload", "payload!", false, false},
      {"trusted comment", "trusted comment: v1", "trusted comment: v2", true, false},
      {"untrusted comment", "kept aside", "kept asidE", true, true},
  };
  for (Kind kind : {Kind::Prehashed, Kind::Legacy}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << name(kind) << ": " << row.name);
      Case c;
      TestKeys keys = writeKeys(c);
      c.write("data.txt", "payload");
      signAs(c, keys, kind, "data.txt", "v1");
      const std::string target = row.inSignature ? "data.txt.quorvan" : "data.txt";
      std::string text = c.read(target);
      const std::size_t at = text.find(row.from);
      ASSERT_NE(at, std::string::npos);
      c.write(target, text.replace(at, row.from.size(), row.to));

      RunResult r = runVerify(c, {"-o", "-m", "data.txt"});
      if (row.verifies) {
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, "Signature and comment signature verified\nTrusted comment: v1\npayload");
      } else {
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, "Error: signature verification failed\n");
        EXPECT_EQ(r.out, "") << "nothing of an unverified file may come out";
      }
    }
  }
}

TEST(Verify, RequirePrehashed) {
  for (Kind kind : {Kind::Prehashed, Kind::Legacy}) {
    SCOPED_TRACE(name(kind));
    Case c;
    TestKeys keys = writeKeys(c);
    c.write("data.txt", "payload");
    signAs(c, keys, kind, "data.txt", "v1");
    RunResult r = runVerify(c, {"-H", "-m", "data.txt"});
    if (kind == Kind::Prehashed) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, "Signature and comment signature verified\nTrusted comment: v1\n");
    } else {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "Legacy (non-prehashed) signature found\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(Verify, KeyIdMismatchNamesBothIds) {
  Case c;
  writeKeys(c);
  c.write("data.txt", "payload");
  RunResult s = runSign(c, {"-m", "data.txt"});
  ASSERT_EQ(s.status, 0) << s;
  // IDs with leading zero digits print short.
  Signature sig = parseSignature(c.read("data.txt.quorvan"));
  sig.KeyID = 0x0000000000000123;
  c.write("data.txt.quorvan", sig.MarshalText().value());
  const PublicKey other(0x00000000000ABCDE, {1});

  RunResult r = c.run({"-V", "-P", other.String(), "-m", "data.txt"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: key IDs do not match. Try a different public key.\n"
            "ID (public key): ABCDE\n"
            "ID (signature) : 123\n");
  EXPECT_EQ(r.out, "");
}

// Where the public key comes from: -P wins over -p, which is then never
// opened. An empty -P (an unset variable behind it) is refused rather than
// left to whatever quorvane.pub lies in the directory, while an empty -x
// still counts as absent.
TEST(Verify, PublicKeySources) {
  Case c;
  TestKeys keys = writeKeys(c);
  c.write("quorvane.pub", c.read("k.pub"));
  c.write("data.txt", "payload");
  ASSERT_EQ(runSign(c, {"-m", "data.txt"}).status, 0);
  const std::string emptyP = "Error: the public key given with -P is empty\n";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // empty: verifies
  };
  const Row rows[] = {
      {"-P with a missing -p file", {"-P", keys.pub.String(), "-p", "missing.pub"}, ""},
      {"-P alone", {"-P", keys.pub.String()}, ""},
      {"-p file", {"-p", "k.pub"}, ""},
      {"empty -P beside -p", {"-P", "", "-p", "k.pub"}, emptyP},
      {"empty -P beside ./quorvane.pub", {"-P", ""}, emptyP},
      {"a later empty -P replaces a key", {"-P", keys.pub.String(), "-P", ""}, emptyP},
      {"empty -x counts as absent", {"-x", "", "-p", "k.pub"}, ""},
      {"missing -p file",
       {"-p", "missing.pub"},
       "Error: open missing.pub: " + systemWords(kNoSuchFile) + "\n"},
      {"-P that is not a key",
       {"-P", "RWnot a key"},
       "Error: invalid public key: quorvane: invalid public key: illegal base64 data at input "
       "byte 5\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-V", "-q"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), {"-m", "data.txt"});
    RunResult r = c.run(args);
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 1) << r;
    EXPECT_EQ(r.err, row.err);
  }
}

// Refusals in the order the command checks: the file list before any key,
// the signature file before the file itself.
TEST(Verify, Refusals) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool filesPresent;
    std::string err;
  };
  const Row rows[] = {
      {"no file",
       {"-p", "missing.pub"},
       false,
       "Error: no files to verify. Use -m to specify a file path\n"},
      {"two files, missing key",
       {"-p", "missing.pub", "-m", "a.txt", "-m", "b.txt"},
       false,
       "Error: open missing.pub: " + systemWords(kNoSuchFile) + "\n"},
      {"missing signature, missing file",
       {"-p", "k.pub", "-m", "a.txt"},
       false,
       "Error: open a.txt.quorvan: " + systemWords(kNoSuchFile) + "\n"},
      {"-x names a missing signature",
       {"-p", "k.pub", "-x", "other.sig", "-m", "a.txt"},
       true,
       "Error: open other.sig: " + systemWords(kNoSuchFile) + "\n"},
      {"signature present, file missing",
       {"-p", "k.pub", "-x", "a.txt.quorvan", "-m", "gone.txt"},
       true,
       "Error: open gone.txt: " + systemWords(kNoSuchFile) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    writeKeys(c);
    if (row.filesPresent) {
      c.write("a.txt", "a");
      ASSERT_EQ(runSign(c, {"-m", "a.txt"}).status, 0);
    }
    std::vector<std::string> args = {"-V"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    RunResult r = c.run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
  }
}

// Named pipes, /dev/full and pseudo-terminals: POSIX only.
#ifndef _WIN32
// -o writes out the bytes that were verified, from a private copy: a file
// that cannot be read twice (a named pipe) still comes out whole, and the
// copy leaves no file behind.
TEST(Verify, OutputIsTheVerifiedBytes) {
  Case c;
  writeKeys(c);
  const std::string content = varied(2 * 1024 * 1024 + 3);
  c.write("data/file.bin", content);
  ASSERT_EQ(runSign(c, {"-m", "data/file.bin"}).status, 0);
  c.mkdir("tmp");
  ASSERT_EQ(::mkfifo(c.path("data/pipe").c_str(), 0600), 0);

  RunOptions o;
  o.program = "/bin/sh";
  o.env = {{"TMPDIR", c.path("tmp")}};
  RunResult r = c.run({"-c",
                       // cat is killed in case the program never opens the pipe.
                       "cat data/file.bin > data/pipe 2>/dev/null & "
                       "\"$0\" -V -q -o -p k.pub -x data/file.bin.quorvan -m data/pipe; "
                       "rc=$?; kill $! 2>/dev/null; exit $rc",
                       QUORVANE_BINARY},
                      o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == content) << r.out.size() << " bytes out, want " << content.size();
  EXPECT_EQ(entries(c.path("data")),
            (std::vector<std::string>{"file.bin", "file.bin.quorvan", "pipe"}));
  EXPECT_TRUE(entries(c.path("tmp")).empty());
}

// A failed write of -o's output is a failure, on both paths.
TEST(Verify, FailedOutputIsReported) {
  for (Kind kind : {Kind::Prehashed, Kind::Legacy}) {
    for (const char* quiet : {"-q", "-Q"}) {
      SCOPED_TRACE(::testing::Message() << name(kind) << " " << quiet);
      Case c;
      TestKeys keys = writeKeys(c);
      c.write("data.txt", "payload");
      signAs(c, keys, kind, "data.txt", "v1");
      RunOptions o;
      o.program = "/bin/sh";
      RunResult r = c.run(
          {"-c", std::string("exec \"$0\" -V -o ") + quiet + " -p k.pub -m data.txt > /dev/full",
           QUORVANE_BINARY},
          o);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r;
      EXPECT_TRUE(r.err.ends_with(": No space left on device\n")) << r;
    }
  }
}

// A trusted comment shown on a terminal has its control bytes written as visible escapes, so
// that a signed file's name cannot drive the verifier's terminal; on a pipe or in a file it
// stays exactly as signed.
TEST(Verify, CommentOnATerminal) {
  Case c;
  writeKeys(c);
  // The default comment carries the file's name, which whoever made the file chose.
  const std::string hostile = "x\x1b]0;pwned\x07.txt";
  c.write(hostile, "payload");
  ASSERT_EQ(runSign(c, {"-m", hostile}).status, 0);
  const std::string named = parseSignature(c.read(hostile + ".quorvan")).TrustedComment;
  const std::string stamp = named.substr(0, named.find('\t'));
  // CSI, TAB, DEL, the C1 CSI as UTF-8 and as a raw byte, and a character whose UTF-8 holds a
  // byte in the C1 range.
  const std::string raw = "a\x1b[2Jb\tc\x7f\xc2\x9bm\x9bJ \xe2\x82\xac";
  c.write("data.txt", "payload");
  ASSERT_EQ(runSign(c, {"-t", raw, "-m", "data.txt"}).status, 0);

  struct Row {
    std::string file, comment, shown;
  };
  const Row rows[] = {
      {hostile, named, stamp + "\tfilename:x\\x1b]0;pwned\\x07.txt"},
      {"data.txt", raw, "a\\x1b[2Jb\tc\\x7f\\xc2\\x9bm\\x9bJ \xe2\x82\xac"},
  };
  for (const Row& row : rows) {
    for (bool onlyComment : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.shown << (onlyComment ? " -Q" : ""));
      std::vector<std::string> args = {"-V", "-p", "k.pub", "-m", row.file};
      if (onlyComment) args.push_back("-Q");
      const std::string head = onlyComment ? "" : "Signature and comment signature verified\n";

      RunResult piped = c.run(args);
      EXPECT_EQ(piped.status, 0) << piped;
      EXPECT_EQ(piped.out, head + "Trusted comment: " + row.comment + "\n");

      std::vector<std::string> toFile = {"-c", "exec \"$0\" \"$@\" > out.txt", QUORVANE_BINARY};
      toFile.insert(toFile.end(), args.begin(), args.end());
      RunResult filed = c.run(toFile, {.program = "/bin/sh"});
      EXPECT_EQ(filed.status, 0) << filed;
      EXPECT_EQ(c.read("out.txt"), head + "Trusted comment: " + row.comment + "\n");

      // Standard output on the terminal too; the terminal shows each line end as CR LF.
      std::vector<std::string> toTerminal = {"-c", "exec \"$0\" \"$@\" >&0", QUORVANE_BINARY};
      toTerminal.insert(toTerminal.end(), args.begin(), args.end());
      PtySession s(c, toTerminal, {.program = "/bin/sh"});
      RunResult shown = s.finish();
      EXPECT_EQ(shown.status, 0) << shown;
      const std::string headShown =
          onlyComment ? "" : "Signature and comment signature verified\r\n";
      EXPECT_EQ(s.terminal(), headShown + "Trusted comment: " + row.shown + "\r\n");
    }
  }
}

#endif  // !_WIN32

}  // namespace
}  // namespace quorvane::e2e
