// The sign command as a user runs it: what it writes, where, and how it
// refuses.
#include "quorvane/sign.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <ctime>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"
#include "signing.hpp"
#include "test_bytes.hpp"

namespace quorvane::e2e {
namespace {

using testing::bytesOf;

// Follows one signature from the command to the file on disk: first the raw text line by line,
// then the parsed form against the key that was written, and last the verify command, which must
// find the file by its default name because no -x is given.
TEST(Sign, WritesTheSignatureFileBesideTheFile) {
  Case c;
  TestKeys keys = writeKeys(c);
  c.write("dir/sub/report.txt", "quarterly numbers\n");

  // The clock is read on both sides of the run, so the timestamp in the trusted comment must lie
  // between the two readings. Both bounds are inclusive: times are whole seconds, and a quick run
  // starts, signs and ends within the same one.
  const long long before = std::time(nullptr);
  RunResult r = runSign(c, {"-m", "dir/sub/report.txt"});
  const long long after = std::time(nullptr);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "") << "an unencrypted key signs silently";
  EXPECT_EQ(r.err, "");

  const std::string text = c.read("dir/sub/report.txt.quorvan");
  EXPECT_MODE(c, "dir/sub/report.txt.quorvan", 0644u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = splitLines(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "untrusted comment: signature from quorvane secret key");
  EXPECT_EQ(lines[1].size(), 100u);
  EXPECT_EQ(lines[1].substr(0, 2), "RU") << "a new signature is over the hash";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[2], m,
                               std::regex("trusted comment: timestamp:([0-9]+)\tfilename:(.*)")))
      << lines[2];
  EXPECT_GE(std::stoll(m[1]), before);
  EXPECT_LE(std::stoll(m[1]), after);
  EXPECT_EQ(m[2], "report.txt") << "only the last element of the path";
  EXPECT_EQ(lines[3].size(), 88u);

  // The line checks above pin the text format; parsing it as well ties the key ID inside the
  // signature to the key pair this case wrote.
  const Signature sig = parseSignature(text);
  EXPECT_EQ(sig.Algorithm, AlgorithmPrehashed);
  EXPECT_EQ(sig.KeyID, keys.pub.ID());

  // Run without -q or -Q, so the report must repeat the trusted comment exactly as it stands in
  // the signature file.
  RunResult v = runVerify(c, {"-m", "dir/sub/report.txt"});
  EXPECT_EQ(v.status, 0) << v;
  EXPECT_EQ(v.out, "Signature and comment signature verified\nTrusted comment: " +
                       sig.TrustedComment + "\n");
}

// The signature must cover exactly the file's bytes, whatever the size
// relative to the blocks the file is read in.
TEST(Sign, SignsExactlyTheFileContent) {
  Case c;
  TestKeys keys = writeKeys(c);
  // Sizes around 256 KiB: nothing, a single byte, exactly that much, one byte more, and 3 MiB + 7,
  // which is twelve times 256 KiB with seven bytes over. A short last piece, an exact fit and an
  // empty input all get their turn.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{256 * 1024},
                           std::size_t{256 * 1024 + 1}, std::size_t{3 * 1024 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    const std::string content = varied(size);
    // The same name is used for each size, so from the second turn on a signature of other content
    // is already there. A stale one would fail the Verify below.
    c.write("f.bin", content);
    RunResult r = runSign(c, {"-m", "f.bin"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(Verify(keys.pub, bytesOf(content), c.read("f.bin.quorvan")));
    // One byte more must break the signature; without this the check above could not tell a real
    // match from a Verify that accepts everything.
    std::string changed = content + "x";
    EXPECT_FALSE(Verify(keys.pub, bytesOf(changed), c.read("f.bin.quorvan")));
    EXPECT_EQ(runVerify(c, {"-q", "-m", "f.bin"}).status, 0);
  }
}

TEST(Sign, Comments) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string untrusted;
    // A regular expression that has to match the whole trusted comment, hence the escaped dots. It
    // is a pattern because the default comment holds a time that is not known beforehand.
    std::string trustedPattern;
  };
  // An empty -t falls back to the timestamp and file name, an empty -c to the standard text. A tab
  // inside a trusted comment is kept as it is, unlike the line breaks that the Refusals test
  // covers.
  const Row cases[] = {
      {"both given",
       {"-t", "release 1.2", "-c", "from the build host"},
       "from the build host",
       "release 1\\.2"},
      {"empty values count as absent",
       {"-t", "", "-c", ""},
       "signature from quorvane secret key",
       "timestamp:[0-9]+\tfilename:a\\.txt"},
      {"only the trusted one",
       {"-t", "tab\there"},
       "signature from quorvane secret key",
       "tab\there"},
  };
  for (const Row& tc : cases) {
    SCOPED_TRACE(tc.name);
    Case c;
    writeKeys(c);
    c.write("a.txt", "a");
    std::vector<std::string> args = tc.args;
    args.insert(args.end(), {"-m", "a.txt"});
    RunResult r = runSign(c, args);
    ASSERT_EQ(r.status, 0) << r;
    const Signature sig = parseSignature(c.read("a.txt.quorvan"));
    EXPECT_EQ(sig.UntrustedComment, tc.untrusted);
    EXPECT_TRUE(std::regex_match(sig.TrustedComment, std::regex(tc.trustedPattern)))
        << sig.TrustedComment;
    // With -Q the trusted comment is the whole output, without the line about the verified
    // signatures.
    RunResult v = runVerify(c, {"-Q", "-m", "a.txt"});
    EXPECT_EQ(v.status, 0) << v;
    EXPECT_EQ(v.out, "Trusted comment: " + sig.TrustedComment + "\n");
  }
}

TEST(Sign, SeveralFilesEachGetTheirOwnSignature) {
  Case c;
  writeKeys(c);
  c.write("a.txt", "first");
  c.write("b.txt", "second");
  // a.txt is listed twice: its second signature goes to the same path as the first, and what is
  // left there must still verify.
  RunResult r = runSign(c, {"-m", "a.txt", "-m", "b.txt", "-m", "a.txt"});
  ASSERT_EQ(r.status, 0) << r;
  for (const char* f : {"a.txt", "b.txt"}) {
    RunResult v = runVerify(c, {"-q", "-m", f});
    EXPECT_EQ(v.status, 0) << f << v;
  }
  for (const char* f : {"a.txt", "b.txt"}) {
    // Verifying shows that the content matches; the trusted comment also has to carry the name of
    // its own file. The leading tab in the expected ending makes it match the whole name.
    const std::string trusted = parseSignature(c.read(std::string(f) + ".quorvan")).TrustedComment;
    EXPECT_TRUE(trusted.ends_with(std::string("\tfilename:") + f)) << trusted;
  }
}

TEST(Sign, SignatureFileOption) {
  Case c;
  writeKeys(c);
  c.write("a.txt", "a");
  // Neither out nor out/deeper exists yet, so signing has to make both directories.
  RunResult r = runSign(c, {"-x", "out/deeper/a.sig", "-m", "a.txt"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_FALSE(c.exists("a.txt.quorvan"));
  EXPECT_MODE(c, "out/deeper/a.sig", 0644u);
  RunResult v = runVerify(c, {"-q", "-x", "out/deeper/a.sig", "-m", "a.txt"});
  EXPECT_EQ(v.status, 0) << v;

  // An existing signature file is replaced.
  c.write("a.txt", "changed");
  // The content changed since the first signature, so the verification below passes only if the
  // file at -x was really rewritten.
  r = runSign(c, {"-x", "out/deeper/a.sig", "-m", "a.txt"});
  ASSERT_EQ(r.status, 0) << r;
  v = runVerify(c, {"-q", "-x", "out/deeper/a.sig", "-m", "a.txt"});
  EXPECT_EQ(v.status, 0) << v;
}

// An encrypted key asks for its password once for the whole list and ends
// its progress line with a blank line; a wrong one signs nothing.
TEST(Sign, EncryptedKey) {
  struct Row {
    const char* name;
    std::string input;
    int status;
    // The output shows how far the command got: "done" after a successful unlock, a progress line
    // that is merely ended after a wrong password, and nothing at all when no password could be
    // read.
    std::string out;
    // Compared as a beginning only, which leaves the reason after "invalid password: " open; an
    // empty prefix accepts any text.
    std::string errPrefix;
  };
  const Row rows[] = {
      {"right password", "pass phrase\n", 0, std::string(kDecrypting) + "done\n\n", ""},
      {"wrong password", "guess\n", 1, std::string(kDecrypting) + "\n",
       "Error: invalid password: "},
      {"no password", "", 1, "", "Error: failed to read password: EOF\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    const PrivateKey key = newKey();
    c.write("k.key", cheapEncrypted("pass phrase", key), 0600);
    c.write("k.pub", publicText(key));
    c.write("a.txt", "a");
    c.write("b.txt", "b");
    RunOptions o;
    o.input = row.input;
    // The input holds one line at most for two files. If the password were asked for again at the
    // second file, that read would meet the end of the input and the first row would fail.
    RunResult r = runSign(c, {"-m", "a.txt", "-m", "b.txt"}, o);
    EXPECT_EQ(r.status, row.status) << r;
    EXPECT_EQ(r.out, row.out);
    EXPECT_TRUE(r.err.starts_with(row.errPrefix)) << r;
    for (const char* f : {"a.txt", "b.txt"}) {
      EXPECT_EQ(c.exists(std::string(f) + ".quorvan"), row.status == 0);
      if (row.status == 0) {
        EXPECT_EQ(runVerify(c, {"-q", "-m", f}).status, 0) << f;
      }
    }
  }
}

// Checks that stop the command, each with its message; nothing may be
// signed. The secret key file is missing wherever the check must come
// before the key is read.
TEST(Sign, Refusals) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // With false there is no k.key, so any message other than the one about opening it proves that
    // the check came first. The rows with true need the key to load before their own error can
    // appear.
    bool keyPresent;
    std::string err;
  };
  const Row cases[] = {
      {"no file", {}, false, "Error: no files to sign. Use -m to specify one or more file paths\n"},
      {"-x with two files",
       {"-x", "s.sig", "-m", "a.txt", "-m", "b.txt"},
       false,
       "Error: -x cannot be used when more than one file should be signed\n"},
      {"trusted comment with LF",
       {"-t", "one\ntwo", "-m", "a.txt"},
       false,
       "Error: trusted comment must be a single line\n"},
      {"trusted comment ending in CR",
       {"-t", "one\r", "-m", "a.txt"},
       false,
       "Error: trusted comment must be a single line\n"},
      {"untrusted comment with LF",
       {"-c", "one\ntwo", "-m", "a.txt"},
       false,
       "Error: untrusted comment must be a single line\n"},
      {"untrusted comment with CR",
       {"-c", "one\rtwo", "-m", "a.txt"},
       false,
       "Error: untrusted comment must be a single line\n"},
      {"missing secret key",
       {"-m", "a.txt"},
       false,
       "Error: open k.key: " + systemWords(kNoSuchFile) + "\n"},
      {"missing file",
       {"-m", "nothere.txt"},
       true,
       "Error: open nothere.txt: " + systemWords(kNoSuchFile) + "\n"},
      {"signature in a path under a file",
       {"-x", "a.txt/s.sig", "-m", "a.txt"},
       true,
       "Error: open a.txt/s.sig: " + systemWords(kParentIsAFile) + "\n"},
  };
  for (const Row& tc : cases) {
    SCOPED_TRACE(tc.name);
    Case c;
    if (tc.keyPresent) writeKeys(c);
    // Both files are there in every row, so a missing input cannot be what stopped the command
    // unless the row names nothere.txt.
    c.write("a.txt", "a");
    c.write("b.txt", "b");
    RunResult r = runSign(c, tc.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, tc.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(c.exists("a.txt.quorvan"));
    EXPECT_FALSE(c.exists("b.txt.quorvan"));
    EXPECT_FALSE(c.exists("s.sig"));
  }
}

// Many files in one -S are hashed side by side; the large ones listed first
// finish after the small ones behind them, and each signature still belongs
// to its own file.
TEST(Sign, ManyFilesEachSignedAsIfOneAfterAnother) {
  Case c;
  TestKeys keys = writeKeys(c);
  std::vector<std::string> args;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < 48; ++i) {
    // The first four files are a little over 2 MiB, the others small: 148 bytes for i = 4 up to
    // 1739 for i = 47, before the index is appended. All lengths differ, so a signature placed
    // beside the wrong file cannot verify.
    const std::size_t size = i < 4 ? 2 * 1024 * 1024 + i : i * 37;
    contents.push_back(varied(size) + std::to_string(i));
    const std::string name = "f" + std::to_string(i) + ".bin";
    c.write(name, contents.back());
    args.insert(args.end(), {"-m", name});
  }
  RunResult r = runSign(c, args);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    const std::string text = c.read(name + ".quorvan");
    EXPECT_TRUE(Verify(keys.pub, bytesOf(contents[i]), text)) << name;
    // The comment is checked apart from the content, since it too could be swapped between files
    // hashed at the same time.
    EXPECT_TRUE(parseSignature(text).TrustedComment.ends_with("\tfilename:" + name)) << name;
  }
}

// Every listed path is checked before the password is asked: the first bad
// one stops the command with the message signing it would give, before a
// byte of standard input is read (the shell's cat gets the password) and
// before anything is signed, in a short list and in a long one. A named pipe
// in the list is not opened for the check (nobody writes it here).
TEST(Sign, ChecksEveryPathBeforeThePassword) {
  QUORVANE_POSIX_ONLY("a POSIX shell and a named pipe");
#ifndef _WIN32
  struct Row {
    const char* name;
    std::string bad;
    std::string err;
  };
  // No file named "bad\nname" is ever created, so its row also shows that the line break is
  // reported ahead of the missing file.
  const Row cases[] = {
      {"directory", "folder", "Error: folder is a directory\n"},
      {"missing", "gone.txt", "Error: open gone.txt: " + systemWords(kNoSuchFile) + "\n"},
      // The default trusted comment would carry the line break.
      {"line break in the file name", "bad\nname",
       "Error: trusted comment must be a single line\n"},
  };
  for (const Row& tc : cases) {
    // One on either side gives a list of four paths with the pipe and the bad one, sixteen gives
    // 34.
    for (std::size_t around : {1u, 16u}) {
      SCOPED_TRACE(std::string(tc.name) + ", " + std::to_string(around) + " on either side");
      Case c;
      const PrivateKey key = newKey();
      c.write("k.key", cheapEncrypted("pass phrase", key), 0600);
      c.mkdir("folder");
      // Opening a pipe for reading normally blocks until someone opens it for writing, so a check
      // that opened this one would hang until the timeout below.
      ASSERT_EQ(::mkfifo(c.path("pipe").c_str(), 0644), 0);
      // Collects the good paths only; the bad one is looked at separately at the end.
      std::vector<std::string> listed = {"pipe"};
      // The shell takes the binary as $0 and the rest as "$@". The status is saved in s before cat
      // runs, because cat would replace $?, and is then handed on as the shell's own.
      std::vector<std::string> args = {"-c", "\"$0\" \"$@\"; s=$?; cat; exit $s",
                                       QUORVANE_BINARY, "-S", "-s", "k.key", "-m", "pipe"};
      for (std::size_t i = 0; i < around; ++i) {
        listed.push_back("b" + std::to_string(i));
        c.write(listed.back(), varied(1000 + i));
        args.insert(args.end(), {"-m", listed.back()});
      }
      // The bad path sits in the middle, so good files both before and behind it must stay
      // unsigned.
      args.insert(args.end(), {"-m", tc.bad});
      for (std::size_t i = 0; i < around; ++i) {
        listed.push_back("a" + std::to_string(i));
        c.write(listed.back(), std::to_string(i));
        args.insert(args.end(), {"-m", listed.back()});
      }
      RunOptions o;
      o.program = "/bin/sh";
      o.input = "pass phrase\n";
      o.timeout = std::chrono::seconds(30);
      RunResult r = c.run(args, o);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, tc.err);
      // The password comes out through cat only if the command left it unread; a progress line
      // from the key derivation would show up here too.
      EXPECT_EQ(r.out, "pass phrase\n") << "no password read, no key derivation";
      EXPECT_FALSE(c.exists(tc.bad + ".quorvan"));
      for (const std::string& f : listed) EXPECT_FALSE(c.exists(f + ".quorvan")) << f;
    }
  }
#endif
}

}  // namespace
}  // namespace quorvane::e2e
