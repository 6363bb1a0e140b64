// -V -o keeps a private copy of a large file, first beside the file, then in
// $TMPDIR. A directory without room for it must not fail a good signature:
// the copy moves on to the next place. The file systems without room are
// small tmpfs mounts made in a mount namespace of the run's own, so nothing
// outside the test's directory sees them; where such a namespace cannot be
// had, the test is skipped.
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
  const std::string verify = "exec \"$0\" -V -q -o -p k.pub -x file.bin.quorvan -m data/file.bin";
  struct Case_ {
    const char* name;
    std::string script;
    std::string tmpdir;  // relative to the case directory
    std::string errEnd;  // empty: verified, and the file written out whole
  } cases[] = {
      {"file's directory full", mountData + verify, "spill", ""},
      {"file's directory read-only", mountData + "mount -o remount,ro data; " + verify, "spill",
       ""},
      {"file's directory full, $TMPDIR missing", mountData + verify, "missing",
       ": No such file or directory\n"},
      {"every place full", mountData + mountTiny + verify, "tiny", ": No space left on device\n"},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    writeKeys(c);
    c.write("file.bin", content);
    ASSERT_EQ(runSign(c, {"-m", "file.bin"}).status, 0);
    c.mkdir("data");
    c.mkdir("spill");
    c.mkdir("tiny");
    RunResult r = inNamespace(c, k.script, c.path(k.tmpdir));
    if (k.errEnd.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out == content) << r.out.size() << " bytes out, want " << content.size();
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(r.err.starts_with("Error: ") && r.err.ends_with(k.errEnd)) << r.err;
      EXPECT_EQ(r.out, "");
    }
    // The copy that moved on has no name either.
    EXPECT_TRUE(fs::is_empty(c.path("spill")));
  }
}

}  // namespace
}  // namespace quorvane::e2e
