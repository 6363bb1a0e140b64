// quorvane.exe end to end under wine, on what only Windows has: USERPROFILE, backslashes and
// drive prefixes in paths, streams that must stay binary, replacing a file that exists, and
// file names outside ASCII.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "system.hpp"
#include "harness.hpp"
#include "keyfiles.hpp"
#include "quorvane/version.hpp"
#include "signing.hpp"

namespace quorvane::e2e {
namespace {

using namespace std::string_literals;

const std::string kNoHome =
    "Error: failed to detect home directory: %userprofile% is not defined\n";

TEST(WindowsHome, UnsetOrEmptyUserProfileEndsEveryInvocation) {
  Case c;
  struct {
    const char* name;
    RunOptions options;
  } homes[] = {{"unset", {.unsetHome = true}}, {"empty", {.home = ""}}};
  for (const auto& h : homes) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-v"}, {"-h"}, {}, {"-G", "-W"}}) {
      RunResult r = c.run(args, h.options);
      EXPECT_EQ(r.status, 1) << h.name << ": " << r;
      EXPECT_EQ(r.err, kNoHome) << h.name;
      EXPECT_EQ(r.out, "") << h.name;
    }
  }
  EXPECT_FALSE(c.exists("quorvane.pub"));
}

TEST(WindowsHome, DefaultSecretKeyPathIsUnderUserProfileWithBackslashes) {
  Case c;
  // Forward slashes and a dot in the variable are cleaned away in the default path.
  RunOptions o;
  o.home = c.home() + "/sub/./";
  c.mkdir(c.home() + "\\sub");
  const std::string expected = c.home() + "\\sub\\.quorvane\\quorvane.key";

  c.write("msg.txt", "hello");
  RunResult r = c.run({"-S", "-m", "msg.txt"}, o);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.rfind("Error: open " + expected + ": ", 0), 0u) << r;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r;
  EXPECT_EQ(r.err.back(), '\n') << r;

  r = c.run({"-G", "-W"}, o);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.rfind("The secret key was saved as " + expected + " - Keep it secret!\n", 0), 0u)
      << r;
  EXPECT_TRUE(c.exists(expected));
  EXPECT_TRUE(c.exists("quorvane.pub"));
}

TEST(WindowsVersion, NamesWindowsAndAmd64) {
  Case c;
  RunResult r = c.run({"-v"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "quorvane "s + Version + " on windows-amd64\n");
  EXPECT_EQ(r.err, "");
}

// The trusted comment's file name is the path's last element: both separators end a
// directory, and so does a drive prefix.
TEST(WindowsPaths, BaseNameInTheDefaultTrustedComment) {
  Case c;
  writeKeys(c);
  struct {
    std::string path;  // as given to -m
    std::string file;  // where the file is, relative to the case
    std::string base;  // the expected file name in the comment
  } cases[] = {
      {"plain.txt", "plain.txt", "plain.txt"},
      {"a\\back.txt", "a\\back.txt", "back.txt"},
      {"a/forward.txt", "a\\forward.txt", "forward.txt"},
      {"a/b\\mixed.txt", "a\\b\\mixed.txt", "mixed.txt"},
      // Relative to the current directory of drive C:, which the case directory is on.
      {"C:drive.txt", "drive.txt", "drive.txt"},
  };
  ASSERT_EQ(c.dir().substr(0, 2), "C:") << "the case must be on drive C: for the drive case";
  for (const auto& t : cases) {
    c.write(t.file, "content of " + t.base);
    RunResult r = runSign(c, {"-m", t.path});
    ASSERT_EQ(r.status, 0) << t.path << ": " << r;
    const std::vector<std::string> lines = splitLines(c.read(t.file + ".quorvan"));
    ASSERT_EQ(lines.size(), 4u) << t.path;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[2], m,
                                 std::regex("trusted comment: timestamp:[0-9]+\tfilename:(.*)")))
        << lines[2];
    EXPECT_EQ(m[1], t.base) << t.path;
    RunResult v = runVerify(c, {"-q", "-m", t.path});
    EXPECT_EQ(v.status, 0) << t.path << ": " << v;
  }
}

// Data full of CR, LF, CR LF, Ctrl-Z and NUL: the C runtime's text mode would change each.
TEST(WindowsBytes, OutputSignatureAndKeyFilesAreByteExact) {
  Case c;
  const std::string data = "a\r\nb\nc\rd\x1a"s + "e\0\xff\r\n"s + varied(100000) + "\r";
  c.write("data.bin", data);
  writeKeys(c);
  RunResult r = runSign(c, {"-m", "data.bin", "-t", "comment\twith TAB"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string sig = c.read("data.bin.quorvan");
  // Line ends are single line feeds, never CR LF. (A comment cannot hold a CR: it is refused.)
  EXPECT_EQ(splitLines(sig).size(), 4u) << sig;
  EXPECT_EQ(sig.find("\r\n"), std::string::npos);
  EXPECT_EQ(sig.back(), '\n');

  struct {
    std::vector<std::string> flags;
    std::string out;
  } rows[] = {
      {{"-q", "-o"}, data},
      {{"-o"},
       "Signature and comment signature verified\nTrusted comment: comment\twith TAB\n" + data},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = row.flags;
    args.insert(args.end(), {"-m", "data.bin"});
    RunResult v = runVerify(c, args);
    EXPECT_EQ(v.status, 0) << v;
    EXPECT_TRUE(v.out == row.out) << "stdout differs: " << v.out.size() << " bytes, want "
                                  << row.out.size();
  }

  r = c.run({"-G", "-W", "-s", "new.key", "-p", "new.pub"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r;
  for (const char* file : {"new.key", "new.pub"}) {
    const std::string text = c.read(file);
    EXPECT_EQ(text.find('\r'), std::string::npos) << file;
    EXPECT_NE(text.back(), '\n') << file << ": key texts end without a line feed";
  }
}

// "-" is standard input and output, switched to binary: the same bytes signed through a pipe
// and from a file give signatures that verify either way, and -V -o through a pipe writes
// the bytes out only when the signature holds.
TEST(WindowsBytes, StandardStreamsCarryTheBytesAsTheyAre) {
  Case c;
  const std::string data = "a\r\nb\nc\rd\x1a"s + "e\0\xff\r\n"s + varied(100000) + "\r";
  c.write("data.bin", data);
  writeKeys(c);
  RunResult piped = runSign(c, {"-m", "-", "-x", "-"}, {.input = data});
  ASSERT_EQ(piped.status, 0) << piped;
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  EXPECT_EQ(splitLines(piped.out).size(), 4u) << piped.out;
  c.write("piped.sig", piped.out);
  RunResult fromFile = runSign(c, {"-m", "data.bin", "-x", "file.sig"});
  ASSERT_EQ(fromFile.status, 0) << fromFile;

  RunResult v = runVerify(c, {"-q", "-m", "data.bin", "-x", "piped.sig"});
  EXPECT_EQ(v.status, 0) << v;
  v = runVerify(c, {"-q", "-o", "-m", "-", "-x", "file.sig"}, {.input = data});
  EXPECT_EQ(v.status, 0) << v;
  EXPECT_TRUE(v.out == data) << "stdout differs: " << v.out.size() << " bytes, want "
                             << data.size();
  std::string changed = data;
  changed[changed.size() / 2] ^= 1;
  v = runVerify(c, {"-q", "-o", "-m", "-", "-x", "file.sig"}, {.input = changed});
  EXPECT_EQ(v.status, 1) << v;
  EXPECT_EQ(v.out, "");
}

// A password line ends at LF or CR LF and keeps any other CR: read in text mode, "\r\r\n"
// would lose its last CR before the program saw it.
TEST(WindowsBytes, PasswordLinesKeepTheirCarriageReturns) {
  Case c;
  PrivateKey key = newKey();
  c.write("sec.key", cheapEncrypted("pw\r", key));
  c.write("msg.txt", "hello");
  struct {
    std::string input;
    int status;
  } rows[] = {{"pw\r\r\n", 0}, {"pw\r\n", 1}, {"pw\r\n\n", 1}};
  for (const auto& row : rows) {
    RunResult r = c.run({"-S", "-s", "sec.key", "-m", "msg.txt"}, row.input);
    EXPECT_EQ(r.status, row.status) << testing::PrintToString(row.input) << ": " << r;
  }
}

// -C writes a temporary file and then moves it over the key, which Windows refuses unless
// told to replace the target.
TEST(WindowsFiles, ChangePasswordReplacesTheKey) {
  Case c;
  PrivateKey key = newKey();
  c.write("sec.key", cheapEncrypted("old pw", key));
  RunResult r = c.run({"-C", "-W", "-s", "sec.key"}, "old pw\r\n");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(c.read("sec.key"), plainText(key));
  EXPECT_FALSE(c.exists("sec.key.tmp"));

  // Again over the key just written, now without a password.
  r = c.run({"-C", "-W", "-s", "sec.key"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(c.read("sec.key"), plainText(key));
  EXPECT_FALSE(c.exists("sec.key.tmp"));
}

// Another change of the key holds it: -C and -G -f stop at once, and the
// other change's temporary file stays.
TEST(WindowsFiles, KeyChangesWaitForNoOther) {
  Case c;
  PrivateKey key = newKey();
  c.write("sec.key", plainText(key));
  c.write("sec.key.tmp", "being written");
  Result<cmd::File> held = cmd::lockForChange(c.path("sec.key"), "sec.key");
  ASSERT_TRUE(held.ok()) << held.error().text();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-C", "-W", "-s", "sec.key"},
        std::vector<std::string>{"-G", "-W", "-f", "-s", "sec.key", "-p", "new.pub"}}) {
    RunResult r = c.run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: sec.key is being changed by another quorvane process\n");
  }
  EXPECT_EQ(c.read("sec.key"), plainText(key));
  EXPECT_EQ(c.read("sec.key.tmp"), "being written");
  EXPECT_FALSE(c.exists("new.pub"));
  held->close();
  RunResult r = c.run({"-C", "-W", "-s", "sec.key"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_FALSE(c.exists("sec.key.tmp"));
}

TEST(WindowsNames, FilesAndCommentsOutsideAscii) {
  Case c;
  writeKeys(c);
  for (const std::string name : {"grüße.txt", "日本.txt", "ördner\\日本 語.txt"}) {
    c.write(name, "content of " + name);
    RunResult r = runSign(c, {"-m", name});
    ASSERT_EQ(r.status, 0) << name << ": " << r;
    ASSERT_TRUE(c.exists(name + ".quorvan")) << name;
    const std::string base = name.substr(name.find_last_of('\\') + 1);
    RunResult v = runVerify(c, {"-Q", "-m", name});
    EXPECT_EQ(v.status, 0) << name << ": " << v;
    EXPECT_TRUE(v.out.ends_with("\tfilename:" + base + "\n")) << v;
  }
  RunResult r = runSign(c, {"-m", "grüße.txt", "-x", "signatur-日本.sig", "-t", "Grüße aus 日本"});
  ASSERT_EQ(r.status, 0) << r;
  RunResult v = runVerify(c, {"-Q", "-m", "grüße.txt", "-x", "signatur-日本.sig"});
  EXPECT_EQ(v.status, 0) << v;
  EXPECT_EQ(v.out, "Trusted comment: Grüße aus 日本\n");
}

}  // namespace
}  // namespace quorvane::e2e
