// -V -o writes out its own copy of the bytes it verified. The copy's file
// system may hand back other bytes than it was given (a network or FUSE
// server someone else runs): a file system of the suite's own that changes
// one byte of every file made through it shows that no changed byte leaves
// the program, and that a file on such a file system has its copy kept
// elsewhere. The mount lives in a mount namespace of the run's own; where
// FUSE cannot be had, the tests are skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "harness.hpp"
#include "signing.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

#ifdef QUORVANE_ALTERING_FS
const char* const kUnshare = "/usr/bin/unshare";

// Mounts the altering file system over back/ at mnt/ (changing the byte at
// altered of every file made through it, or with "short:" ending its reads
// there), runs the program with TMPDIR
// tmpdir, as $0 with args, then unmounts. Exit status 97: no mount.
RunResult withAlteringMount(const Case& c, const std::string& altered, const std::string& tmpdir,
                            const std::string& args) {
  const std::string script =
      "\"$1\" back mnt " + altered + " 2>fs.err & fs=$!\n"
      "i=0; until mountpoint -q mnt; do\n"
      "  i=$((i + 1)); if [ $i -gt 200 ] || ! kill -0 $fs 2>/dev/null; then exit 97; fi\n"
      "  sleep 0.05\n"
      "done\n"
      "TMPDIR=\"$2\" \"$0\" " + args + "; status=$?\n"
      "kill $fs; wait $fs\n"
      "exit $status\n";
  RunOptions o;
  o.program = kUnshare;
  return c.run({"--mount", "--propagation", "private", "sh", "-c", script, QUORVANE_BINARY,
                QUORVANE_ALTERING_FS, c.path(tmpdir)},
               o);
}

bool fuseWorks() {
  if (::access(kUnshare, X_OK) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return false;
  Case probe;
  probe.mkdir("back");
  probe.mkdir("mnt");
  return withAlteringMount(probe, "0", ".", "-v").status == 0;
}
#endif

TEST(VerifiedCopy, NoChangedByteLeavesAndTheCopyIsNeverBesideTheFile) {
#ifndef QUORVANE_ALTERING_FS
  GTEST_SKIP() << "the altering file system is not built here";
#else
  if (!fuseWorks()) GTEST_SKIP() << "no FUSE mount in a private mount namespace here";
  // Well past what the copy keeps in memory, and past its first blocks, so
  // that blocks checked before the changed one show up on standard output.
  constexpr long long kAltered = 6 * 1024 * 1024 + 12345;
  const std::string content = varied(10 * 1024 * 1024 + 7);
  const long long kLast = static_cast<long long>(content.size()) - 1;
  const std::string verify = "-V -q -o -p k.pub -x file.bin.quorvan -m ";
  struct Row {
    const char* name;
    std::string tmpdir;  // where the copy goes
    std::string args;
    bool changed;  // the copy lies on the altering file system
    std::string how = "";  // the altering, if not kAltered's byte changed
    long long at = kAltered;  // where it begins
  } rows[] = {
      {"the copy on the altering file system", "mnt", verify + "back/file.bin", true},
      {"standard input, the copy on the altering file system", "mnt",
       verify + "- < back/file.bin", true},
      {"the file on the altering file system, the copy in the temporary directory", "tmp",
       verify + "mnt/file.bin", false},
      // The last block is shorter than the others, and checked as they are.
      {"the copy's last byte changed", "mnt", verify + "back/file.bin", true,
       std::to_string(kLast), kLast},
      // A copy that reads back short is no copy of what was verified.
      {"the copy reads back short", "mnt", verify + "back/file.bin", true,
       "short:" + std::to_string(kAltered)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    writeKeys(c);
    c.mkdir("back");
    c.mkdir("mnt");
    c.mkdir("tmp");
    c.write("back/file.bin", content);
    ASSERT_EQ(runSign(c, {"-m", "back/file.bin", "-x", "file.bin.quorvan"}).status, 0);
    RunResult r = withAlteringMount(
        c, row.how.empty() ? std::to_string(kAltered) : row.how, row.tmpdir, row.args);
    ASSERT_NE(r.status, 97) << "the file system did not mount: " << c.read("fs.err");
    if (row.changed) {
      EXPECT_EQ(r.status, 1) << r.err;
      const std::string start = "Error: the copy of the verified bytes in " + c.path("mnt") + "/";
      const std::string end = " changed before it was written out\n";
      EXPECT_TRUE(r.err.starts_with(start) && r.err.ends_with(end)) << r.err;
      // What came out was checked: the bytes before the changed block and
      // nothing of it. The changed byte lies in a block of its own, at a
      // multiple of 64 KiB however the blocks are cut.
      EXPECT_GT(r.out.size(), 0u) << "blocks checked before the changed one are written";
      EXPECT_LE(r.out.size(), static_cast<std::size_t>(row.at / 65536 * 65536));
      EXPECT_TRUE(r.out == content.substr(0, r.out.size())) << "a changed byte came out";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out == content) << r.out.size() << " bytes out, want " << content.size();
    }
    // Nothing of the copy is left, on either file system.
    EXPECT_TRUE(fs::is_empty(c.path("tmp")));
    EXPECT_EQ(fs::directory_iterator(c.path("back"))->path().filename(), "file.bin");
    EXPECT_EQ(std::distance(fs::directory_iterator(c.path("back")), fs::directory_iterator()), 1);
  }
#endif
}

// Where no thread can be had (a process limit reached), -V -o writes and
// checks its copy on the one thread it has, and gives back all it verified.
TEST(VerifiedCopy, WithoutThreadsOfItsOwn) {
#if defined(_WIN32) || defined(QUORVANE_EMULATED)
  GTEST_SKIP() << "strace refuses the program's threads only where it runs natively under it";
#else
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  // Past what the copy keeps in memory and past one batch of checked blocks.
  const std::string content = varied(12 * 1024 * 1024 + 5);
  Case c;
  writeKeys(c);
  c.mkdir("tmp");
  c.write("file.bin", content);
  ASSERT_EQ(runSign(c, {"-m", "file.bin"}).status, 0);
  RunOptions o;
  o.program = "/usr/bin/strace";
  o.env = {{"TMPDIR", c.path("tmp")}};
  // Waiting on a thread that never started would hang: not for long.
  o.timeout = std::chrono::seconds(60);
  RunResult r = c.run({"-f", "-qq", "-s", "4096", "-o", "trace", "-e", "trace=clone,clone3,openat", "-e",
                       "inject=clone,clone3:error=EAGAIN", QUORVANE_BINARY, "-V", "-q", "-o",
                       "-p", "k.pub", "-m", "file.bin"},
                      o);
  ASSERT_FALSE(r.timedOut) << "waited for a thread that was never started";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == content) << r.out.size() << " bytes out, want " << content.size();
  // Threads were asked for and refused (the checking threads only where
  // there is more than one processor), and the copy went to a file in
  // $TMPDIR, which left nothing there.
  const std::string trace = c.read("trace");
  std::size_t refused = 0;
  for (std::size_t at = trace.find("(INJECTED)"); at != std::string::npos;
       at = trace.find("(INJECTED)", at + 1)) {
    ++refused;
  }
  EXPECT_GE(refused, 1u) << trace;
  EXPECT_NE(trace.find("\"" + c.path("tmp") + "\", O_RDWR|O_CLOEXEC|O_TMPFILE"), std::string::npos)
      << trace;
  EXPECT_TRUE(fs::is_empty(c.path("tmp")));
#endif
}

}  // namespace
}  // namespace quorvane::e2e
