// Outputs in a place another user controls: a link that user made at a
// signature or public key path is never followed, a link that leads nowhere
// never makes its target, and another user's file is neither written in
// place nor lends the new file its bits. The tests run as root; the other
// user is nobody, who gets links made here by lchown, and the cases that
// need an ordinary user run as nobody under setpriv.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"
#include "signing.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const char* const kSetpriv = "/usr/bin/setpriv";

// A symbolic link at rel in c that leads to target and belongs to uid.
void linkOf(uid_t uid, const Case& c, const std::string& rel, const std::string& target) {
  ASSERT_EQ(::symlink(target.c_str(), c.path(rel).c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::lchown(c.path(rel).c_str(), uid, uid), 0) << std::strerror(errno);
}

struct Owned {
  uid_t uid = 0;
  unsigned mode = 0;
};

Owned ownerOf(const Case& c, const std::string& rel) {
  struct stat st {};
  EXPECT_EQ(::lstat(c.path(rel).c_str(), &st), 0) << rel << ": " << std::strerror(errno);
  return {st.st_uid, st.st_mode & 07777u};
}

TEST(OutputOwners, AnotherUsersLinkIsRefusedBeforeAnyPassword) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string link;  // nobody's link, to victim.txt or (dangling) to made.txt
    bool dangling;
    std::string shown;  // the path the message names
  } rows[] = {
      {"signature beside the file",
       {"-S", "-s", "k.key", "-m", "msg.txt"},
       "msg.txt.quorvan",
       false,
       "msg.txt.quorvan"},
      {"signature beside the file, dangling",
       {"-S", "-s", "k.key", "-m", "msg.txt"},
       "msg.txt.quorvan",
       true,
       "msg.txt.quorvan"},
      {"signature of a later file",
       {"-S", "-s", "k.key", "-m", "other.txt", "-m", "msg.txt"},
       "msg.txt.quorvan",
       false,
       "msg.txt.quorvan"},
      {"-x", {"-S", "-s", "k.key", "-m", "msg.txt", "-x", "out.sig"}, "out.sig", false, "out.sig"},
      {"-x through the user's own link first",
       {"-S", "-s", "k.key", "-m", "msg.txt", "-x", "mine.sig"},
       "out.sig",
       false,
       "mine.sig"},
      {"public key of -G -f",
       {"-G", "-f", "-s", "new.key", "-p", "new.pub"},
       "new.pub",
       false,
       "new.pub"},
      {"public key of -G, dangling",
       {"-G", "-s", "new.key", "-p", "new.pub"},
       "new.pub",
       true,
       "new.pub"},
      {"public key of -R -f",
       {"-R", "-f", "-s", "k.key", "-p", "new.pub"},
       "new.pub",
       false,
       "new.pub"},
      {"public key of -R, dangling",
       {"-R", "-s", "k.key", "-p", "new.pub"},
       "new.pub",
       true,
       "new.pub"},
      // The secret key path follows the rules of every output.
      {"secret key of -G -f", {"-G", "-f", "-s", "new.key", "-p", "new.pub"}, "new.key", false,
       "new.key"},
      {"secret key of -C", {"-C", "-s", "nobodys.key"}, "nobodys.key", false, "nobodys.key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    // Encrypted, and nothing on standard input: a check that came only after
    // the password would show up as a failed password read.
    const std::string key = cheapEncrypted("pw", newKey());
    c.write("k.key", key, 0600);
    c.write("msg.txt", "message");
    c.write("other.txt", "other");
    c.write("victim.txt", "victim");
    linkOf(kNobody, c, row.link, row.dangling ? "made.txt" : "victim.txt");
    if (row.shown != row.link) linkOf(0, c, row.shown, row.link);

    RunResult r = c.run(row.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: " + row.shown + " is a link that belongs to another user\n");
    EXPECT_EQ(r.out, "") << "no password asked";
    EXPECT_EQ(c.read("victim.txt"), "victim");
    EXPECT_FALSE(c.exists("made.txt"));
    EXPECT_TRUE(fs::is_symlink(c.path(row.link)));
    EXPECT_EQ(c.read("k.key"), key);
    EXPECT_FALSE(c.exists("other.txt.quorvan"));
    if (row.link != "new.key") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.path("new.key"))));
    }
  }
}

// Links among the directory parts of an output path are followed as the
// last one is: only when the user's own or root's. Another user's could
// lead the file into any directory of the user's (here home/).
TEST(OutputOwners, LinksOnTheWayAreFollowedOnlyWhenTheUsersOrRoots) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string made;  // in home/, once through the link
  } rows[] = {
      {"signature", {"-S", "-s", "k.key", "-m", "msg.txt", "-x", "att/out/planted.sig"},
       "planted.sig"},
      {"public key of -G", {"-G", "-W", "-s", "new.key", "-p", "att/out/new.pub"}, "new.pub"},
      {"secret key of -G", {"-G", "-W", "-s", "att/out/new.key", "-p", "new.pub"}, "new.key"},
      {"public key of -R", {"-R", "-s", "k.key", "-p", "att/out/k2.pub"}, "k2.pub"},
  };
  for (uid_t owner : {kNobody, uid_t{0}}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (owner == 0 ? ", root's link" : ", nobody's link"));
      Case c;
      writeKeys(c);
      c.write("msg.txt", "message");
      c.mkdir("home");
      c.mkdir("att");
      ASSERT_EQ(::chown(c.path("att").c_str(), kNobody, kNobody), 0);
      linkOf(owner, c, "att/out", c.path("home"));
      RunResult r = c.run(row.args);
      if (owner == 0) {
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(c.exists("home/" + row.made));
      } else {
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, "Error: att/out is a link that belongs to another user\n");
        EXPECT_TRUE(fs::is_empty(c.path("home")));
      }
    }
  }
}

// The directory parts are walked once, when the file is written, and the
// file is made in the directory that walk reached: another user who swaps a
// part for a link after the walk (or, for a secret key, after the check
// before the password) leads the file nowhere. Here nobody's own directory
// att/out in a sticky directory becomes nobody's link to home/ while the
// program waits just before it makes the file. The wait: a call for random
// bytes is held up by strace (the one for the new file's name, or for the
// new key itself; its place counted in a first run); -S reads a pipe, so
// that the swap comes after the input is read.
TEST(OutputOwners, ADirectoryPartSwappedAfterTheWalkLeadsNowhere) {
  if (!fs::exists(kSetpriv)) GTEST_SKIP() << "setpriv is not installed";
  if (!straceWorks()) GTEST_SKIP() << "the program does not run under strace here";
  const struct {
    const char* name;
    std::string args;  // OUT stands for the output's directory
    std::string made;  // the file there
    std::string which;  // picks the held call's place from count.txt
    bool fed;          // reads the pipe in.fifo
    std::string err;   // empty: made in the directory walked (now att/old)
  } rows[] = {
      {"signature", "-S -s k.key -m in.fifo -x OUT/planted.sig", "planted.sig",
       "grep -c 'getrandom(' count.txt", true, ""},
      {"secret key of -G", "-G -W -s OUT/new.key -p new.pub", "new.key",
       "grep 'getrandom(' count.txt | grep -n ', 32, 0) = 32$' | head -n 1 | cut -d: -f1", false,
       // Swapped after the check before the key was made: the walk when it
       // is written finds the link.
       "Error: att/out is a link that belongs to another user\n"},
  };
  const auto with = [](std::string args, const std::string& out) {
    args.replace(args.find("OUT"), 3, out);
    return args;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    TestKeys keys = writeKeys(c);
    c.mkdir("home");
    c.mkdir("ref");
    c.mkdir("att");
    ASSERT_EQ(::chmod(c.path("att").c_str(), 01777), 0);
    c.mkdir("att/out");
    ASSERT_EQ(::chown(c.path("att/out").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::mkfifo(c.path("in.fifo").c_str(), 0600), 0) << std::strerror(errno);
    const std::string feed =
        row.fed ? " & pid=$!; exec 3> in.fifo; echo data >&3; exec 3>&-; " : " & pid=$!; ";
    const std::string script =
        "strace -f -qq -o count.txt -e trace=getrandom \"$0\" " + with(row.args, "ref") + feed +
        "wait $pid || exit 97; rm -f new.pub; n=$(" + row.which + "); "
        "strace -f -qq -o /dev/null -e trace=getrandom "
        "-e inject=getrandom:delay_exit=5000000:when=$n "
        "\"$0\" " + with(row.args, "att/out") + feed +
        "sleep 1; " + kSetpriv + " --reuid=65534 --regid=65534 --clear-groups "
        "sh -c 'mv att/out att/old && ln -s \"$PWD/home\" att/out' || exit 98; "
        // Still waiting: the swap came before the write.
        "kill -0 $pid || exit 96; wait $pid";
    RunOptions o;
    o.program = "/bin/sh";
    o.timeout = std::chrono::seconds(60);
    RunResult r = c.run({"-c", script, QUORVANE_BINARY}, o);
    ASSERT_EQ(r.status != 97 && r.status != 98 && r.status != 96, true) << r;
    ASSERT_TRUE(fs::is_symlink(c.path("att/out")));
    EXPECT_TRUE(fs::is_empty(c.path("home")));
    if (!row.err.empty()) {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, row.err);
      EXPECT_TRUE(fs::is_empty(c.path("att/old")));
      continue;
    }
    EXPECT_EQ(r.status, 0) << r;
    ASSERT_TRUE(c.exists("att/old/" + row.made));
    EXPECT_EQ(parseSignature(c.read("att/old/" + row.made)).KeyID, keys.priv.ID());
  }
}

// Another user's named pipe at an output is refused at once, as another
// user's file is, and never waited on; the user's own is written to.
TEST(OutputOwners, OnlyTheUsersOwnPipeIsWrittenTo) {
  for (uid_t owner : {kNobody, ::geteuid()}) {
    SCOPED_TRACE(owner == kNobody ? "nobody's pipe" : "the user's own pipe");
    Case c;
    TestKeys keys = writeKeys(c);
    c.mkdir("d");
    ASSERT_EQ(::chmod(c.path("d").c_str(), 01777), 0);
    c.write("d/m", "message");
    ASSERT_EQ(::mkfifo(c.path("d/m.quorvan").c_str(), 0666), 0) << std::strerror(errno);
    ASSERT_EQ(::chown(c.path("d/m.quorvan").c_str(), owner, owner), 0);
    RunOptions o;
    o.program = "/bin/sh";
    o.timeout = std::chrono::seconds(20);
    // A reader waits on the pipe, so that a write to it ends.
    RunResult r = c.run({"-c", "cat d/m.quorvan > got & \"$0\" -S -s k.key -m d/m; s=$?; "
                               "[ $s = 0 ] || echo > d/m.quorvan; wait; exit $s",
                         QUORVANE_BINARY},
                        o);
    EXPECT_FALSE(r.timedOut);
    if (owner == kNobody) {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "Error: d/m.quorvan belongs to another user\n");
      EXPECT_EQ(c.read("got"), "\n");
    } else {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(parseSignature(c.read("got")).KeyID, keys.priv.ID());
    }
  }
}

// A /dev or /proc path is written through only to a device, a descriptor of
// the process's own or a pipe of the user's own; anything else there follows
// the rules of every output when the write happens. Here another user swaps
// a link to a file of the signer's into a directory of theirs in /dev/shm
// while -S reads its input (a pipe). The tmpfs at /dev/shm is one of a mount
// namespace of the run's own.
TEST(OutputOwners, ALinkSwappedInUnderDevIsCheckedWhenTheSignatureIsWritten) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  const struct {
    const char* name;
    std::string output;
    bool swap;  // nobody's link to victim.txt put there while the input is read
    std::string err;
  } rows[] = {
      {"nobody's link swapped in", "/dev/shm/att/out.sig", true,
       "Error: /dev/shm/att/out.sig is a link that belongs to another user\n"},
      {"nothing there: a new file", "/dev/shm/att/out.sig", false, ""},
      {"a device", "/dev/null", false, ""},
      {"standard output", "/dev/stdout", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    writeKeys(c);
    c.write("victim.txt", "victim");
    ASSERT_EQ(::mkfifo(c.path("in.fifo").c_str(), 0600), 0);
    const std::string swap = row.swap ? "ln -s \"$PWD/victim.txt\" " + row.output +
                                            "; chown -h 65534:65534 " + row.output + "; "
                                      : "";
    const std::string script =
        "mount -t tmpfs -o mode=1777 tmpfs /dev/shm || exit 97; "
        "mkdir /dev/shm/att; chown 65534:65534 /dev/shm/att; "
        "\"$0\" -S -s k.key -m in.fifo -x " + row.output + " > out & pid=$!; "
        // Open once the program has opened its input, its early checks done.
        "exec 3> in.fifo; " + swap + "echo data >&3; exec 3>&-; "
        "wait $pid; s=$?; cat /dev/shm/att/out.sig > shm.sig 2>/dev/null; exit $s";
    RunOptions o;
    o.program = "/usr/bin/unshare";
    RunResult r =
        c.run({"--mount", "--propagation", "private", "sh", "-c", script, QUORVANE_BINARY}, o);
    if (r.status == 97) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
    EXPECT_EQ(c.read("victim.txt"), "victim");
    if (!row.err.empty()) {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, row.err);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r;
    const std::string sig = row.output == "/dev/stdout" ? c.read("out")
                            : row.output == "/dev/null" ? ""
                                                        : c.read("shm.sig");
    if (row.output != "/dev/null") {
      EXPECT_EQ(splitLines(sig).size(), 4u) << sig;
    }
  }
}

TEST(OutputOwners, ALinkThatLeadsNowhereIsReplacedNotFollowed) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string link;
  } rows[] = {
      {"signature", {"-S", "-s", "k.key", "-m", "msg.txt", "-x", "out.sig"}, "out.sig"},
      {"public key", {"-R", "-f", "-s", "k.key", "-p", "new.pub"}, "new.pub"},
      {"public key of a new pair", {"-G", "-W", "-s", "new.key", "-p", "new.pub"}, "new.pub"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    TestKeys keys = writeKeys(c);
    c.write("msg.txt", "message");
    c.mkdir("sub");
    // The user's own link, into a directory where anyone could wait for the file.
    linkOf(::geteuid(), c, row.link, "sub/made");
    RunResult r = c.run(row.args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_FALSE(c.exists("sub/made"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.path(row.link))));
    EXPECT_MODE(c, row.link, created(0644));
  }
}

TEST(OutputOwners, AnotherUsersFileLendsTheNewOneNoBits) {
  Case c;
  writeKeys(c);
  c.write("msg.txt", "message");
  c.write("msg.txt.quorvan", "nobody's", 0666);
  ASSERT_EQ(::chown(c.path("msg.txt.quorvan").c_str(), kNobody, kNobody), 0);
  c.write("k.pub2", "root's", 0664);
  RunResult r = c.run({"-S", "-s", "k.key", "-m", "msg.txt"});
  ASSERT_EQ(r.status, 0) << r;
  Owned sig = ownerOf(c, "msg.txt.quorvan");
  EXPECT_EQ(sig.uid, ::geteuid());
  EXPECT_EQ(sig.mode, created(0644));
  // The user's own file keeps its bits.
  r = c.run({"-R", "-f", "-s", "k.key", "-p", "k.pub2"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(ownerOf(c, "k.pub2").mode, 0664u);
}

// As nobody: a signature file in a directory of root's, either sticky and
// open to all or closed to nobody, where the old file is nobody's own or
// root's. Only the user's own file may be written over in place; another's
// file stays as it was.
TEST(OutputOwners, OnlyTheUsersOwnFileIsWrittenInPlace) {
  if (!fs::exists(kSetpriv)) GTEST_SKIP() << "setpriv is not installed";
  const struct {
    const char* name;
    unsigned dirMode;
    uid_t fileOwner;
    bool signs;
    bool hardLink = false;  // the old file has a second name, elsewhere
  } rows[] = {
      {"sticky directory, own file: replaced", 01777, kNobody, true},
      {"sticky directory, root's file: refused", 01777, 0, false},
      {"closed directory, own file: written in place", 0755, kNobody, true},
      {"closed directory, root's file: refused", 0755, 0, false},
      {"closed directory, own file with a second name: refused", 0755, kNobody, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    TestKeys keys = writeKeys(c);
    ASSERT_EQ(::chown(c.path("k.key").c_str(), kNobody, kNobody), 0);
    c.mkdir("d");
    c.write("d/m", "message");
    c.write("d/m.quorvan", "old", 0666);
    ASSERT_EQ(::chown(c.path("d/m.quorvan").c_str(), row.fileOwner, row.fileOwner), 0);
    // As a file of nobody's could be linked where nobody cannot write, where
    // the system lets anyone link anyone's file.
    if (row.hardLink) {
      ASSERT_EQ(::link(c.path("d/m.quorvan").c_str(), c.path("startup").c_str()), 0);
    }
    ASSERT_EQ(::chmod(c.path("d").c_str(), row.dirMode), 0);

    RunOptions o;
    o.program = kSetpriv;
    RunResult r = c.run({"--reuid=65534", "--regid=65534", "--clear-groups", QUORVANE_BINARY, "-S",
                         "-s", "k.key", "-m", "d/m"},
                        o);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(c.path("d"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"m", "m.quorvan"}));
    if (row.signs) {
      ASSERT_EQ(r.status, 0) << r;
      EXPECT_EQ(parseSignature(c.read("d/m.quorvan")).KeyID, keys.priv.ID());
      EXPECT_EQ(ownerOf(c, "d/m.quorvan").uid, kNobody);
    } else {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, row.hardLink ? "Error: d/m.quorvan has more than one hard link\n"
                                    : "Error: d/m.quorvan belongs to another user\n");
      EXPECT_EQ(c.read("d/m.quorvan"), "old");
      Owned old = ownerOf(c, "d/m.quorvan");
      EXPECT_EQ(old.uid, row.fileOwner);
      EXPECT_EQ(old.mode, 0666u);
    }
  }
}

// As nobody, in a sticky directory open to all as /tmp is: a link at the
// signature path is followed when it is nobody's own or root's, and refused
// when a third user's.
TEST(OutputOwners, AsAnOrdinaryUserItsOwnAndRootsLinksAreFollowed) {
  if (!fs::exists(kSetpriv)) GTEST_SKIP() << "setpriv is not installed";
  const struct {
    const char* name;
    uid_t linkOwner;
    bool follows;
  } rows[] = {
      {"nobody's own link", kNobody, true},
      {"root's link", 0, true},
      {"a third user's link", kNobody - 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    TestKeys keys = writeKeys(c);
    ASSERT_EQ(::chown(c.path("k.key").c_str(), kNobody, kNobody), 0);
    c.write("msg.txt", "message");
    c.mkdir("mine");
    ASSERT_EQ(::chown(c.path("mine").c_str(), kNobody, kNobody), 0);
    c.write("mine/msg.sig", "old");  // a link to nothing would be replaced itself
    ASSERT_EQ(::chown(c.path("mine/msg.sig").c_str(), kNobody, kNobody), 0);
    c.mkdir("shared");
    ASSERT_EQ(::chmod(c.path("shared").c_str(), 01777), 0);
    linkOf(row.linkOwner, c, "shared/sig", "../mine/msg.sig");
    RunOptions o;
    o.program = kSetpriv;
    RunResult r = c.run({"--reuid=65534", "--regid=65534", "--clear-groups", QUORVANE_BINARY, "-S",
                         "-s", "k.key", "-m", "msg.txt", "-x", "shared/sig"},
                        o);
    if (row.follows) {
      ASSERT_EQ(r.status, 0) << r;
      EXPECT_EQ(parseSignature(c.read("mine/msg.sig")).KeyID, keys.priv.ID());
      EXPECT_EQ(fs::symlink_status(c.path("shared/sig")).type(), fs::file_type::symlink);
    } else {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "Error: shared/sig is a link that belongs to another user\n");
      EXPECT_EQ(c.read("mine/msg.sig"), "old");
    }
  }
}

}  // namespace
}  // namespace quorvane::e2e
