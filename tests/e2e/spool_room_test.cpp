// -V -o keeps a private copy of a large file in $TMPDIR, and in memory where
// $TMPDIR cannot take it, never beside the file verified. A directory
// without room for it must not fail a good signature: the copy moves on to
// the next place. A signature that finds no room must not cost the one it
// replaces. The file systems without room are small tmpfs mounts made in a
// mount namespace of the run's own, so nothing outside the test's directory
// sees them; where such a namespace cannot be had, the test is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "signing.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kUnshare = "/usr/bin/unshare";

// Runs script under sh in a private mount namespace, with the program under
// test as $0 and TMPDIR set to tmpdir.
RunResult inNamespace(const Case& c, const std::string& script, const std::string& tmpdir) {
  RunOptions o;
  o.program = kUnshare;
  o.env = {{"TMPDIR", tmpdir}};
  return c.run({"--mount", "--propagation", "private", "sh", "-e", "-c", script, QUORVANE_BINARY},
               o);
}

bool namespacesWork() {
  if (::access(kUnshare, X_OK) != 0) return false;
  Case probe;
  probe.mkdir("m");
  return inNamespace(probe, "mount -t tmpfs -o size=64k tmpfs m", probe.path("m")).status == 0;
}

TEST(SpoolRoom, CopyMovesOnWhenAPlaceHasNoRoom) {
  if (!namespacesWork()) GTEST_SKIP() << "no private mount namespace with tmpfs here";
  // Above the memory the copy may take, so it goes to a file.
  const std::string content = varied(1536 * 1024 + 7);
  // data/ holds the file with about half a MiB to spare; tiny/ holds nothing.
  const std::string mountData = "mount -t tmpfs -o size=2m tmpfs data; cp file.bin data/file.bin; ";
  const std::string mountTiny = "mount -t tmpfs -o size=64k tmpfs tiny; ";
  const std::string args = " -V -q -o -p k.pub -x file.bin.quorvan -m data/file.bin";
  const std::string verify = "\"$0\"" + args;
  // No file in memory to be had either. LeakSanitizer cannot run under a
  // tracer and would add its own complaint to standard error there.
  const std::string noMemory =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" "
      "strace -f -qq -o /dev/null -e trace=memfd_create "
      "-e inject=memfd_create:error=ENOMEM \"$0\"" + args;
  struct Case_ {
    const char* name;
    std::string script;
    std::string tmpdir;  // relative to the case directory
    std::string errEnd;  // empty: verified, and the file written out whole
  } cases[] = {
      {"file's directory full: the copy is never there", mountData + verify, "spill", ""},
      {"$TMPDIR full: on to memory", mountData + mountTiny + verify, "tiny", ""},
      {"$TMPDIR read-only: in memory",
       mountData + "mount -t tmpfs -o size=4m tmpfs spill; mount -o remount,ro spill; " + verify,
       "spill", ""},
      {"$TMPDIR missing: in memory", mountData + verify, "missing", ""},
      {"$TMPDIR full, no file in memory", mountData + mountTiny + noMemory, "tiny",
       ": Cannot allocate memory\n"},
  };
  const bool traced = straceWorks();
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.script.find("strace") != std::string::npos && !traced) continue;  // cannot be had here
    Case c;
    writeKeys(c);
    c.write("file.bin", content);
    ASSERT_EQ(runSign(c, {"-m", "file.bin"}).status, 0);
    c.mkdir("data");
    c.mkdir("spill");
    c.mkdir("tiny");
    // What data/ holds once the program has run, seen inside the namespace.
    RunResult r = inNamespace(c, "trap 'ls -A data > data-left' EXIT; " + k.script, c.path(k.tmpdir));
    if (k.errEnd.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out == content) << r.out.size() << " bytes out, want " << content.size();
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(r.err.starts_with("Error: ") && r.err.ends_with(k.errEnd)) << r.err;
      EXPECT_EQ(r.out, "");
    }
    // The copy that moved on has no name either, and none was left beside the file.
    EXPECT_TRUE(fs::is_empty(c.path("spill")));
    EXPECT_EQ(c.read("data-left"), "file.bin\n");
  }
}

TEST(SpoolRoom, ResigningOnAFullDiskKeepsTheOldSignature) {
  if (!namespacesWork()) GTEST_SKIP() << "no private mount namespace with tmpfs here";
  Case c;
  writeKeys(c);
  c.mkdir("full");
  c.write("msg.txt", "message");
  // Signed while there is room, then signed again with a longer comment once
  // the disk is full; what is left is kept outside the mount.
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs full; cp msg.txt full/; "
      "\"$0\" -S -s k.key -m full/msg.txt; cp full/msg.txt.quorvan before.sig; "
      "dd if=/dev/zero of=full/fill bs=4k 2>/dev/null || true; "
      "! \"$0\" -S -s k.key -m full/msg.txt -t \"$(head -c 6000 /dev/zero | tr '\\0' t)\"; "
      "cp full/msg.txt.quorvan after.sig; ls -A full > left";
  RunResult r = inNamespace(c, script, c.path("."));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "Error: write full/msg.txt.quorvan: No space left on device\n");
  EXPECT_EQ(c.read("after.sig"), c.read("before.sig"));
  EXPECT_EQ(runVerify(c, {"-m", "msg.txt", "-x", "after.sig"}).status, 0);
  EXPECT_EQ(c.read("left"), "fill\nmsg.txt\nmsg.txt.quorvan\n");
}

}  // namespace
}  // namespace quorvane::e2e
