// How the program writes its files, watched from outside: under strace, which
// shows the flushes and renames and kills the program at any system call,
// with writes that fail half way, and with a second program changing the
// same secret key. Every file the program writes is either as it was or whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"
#include "signing.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kStrace = "/usr/bin/strace";

// Runs the program under strace with straceArgs before the program's own.
RunResult underStrace(const Case& c, std::vector<std::string> straceArgs,
                      const std::vector<std::string>& args) {
  straceArgs.insert(straceArgs.begin(), {"-f", "-qq"});
  straceArgs.push_back(QUORVANE_BINARY);
  straceArgs.insert(straceArgs.end(), args.begin(), args.end());
  RunOptions o;
  o.program = kStrace;
  return c.run(straceArgs, o);
}

bool straceWorks() {
  if (::access(kStrace, X_OK) != 0) return false;
  Case probe;
  return underStrace(probe, {"-o", "/dev/null"}, {"-v"}).status == 0;
}

// A system call as strace -y shows it: its name, the paths in its quoted
// arguments (made absolute against dir) and the path of its descriptor.
struct Call {
  std::string name;
  std::vector<std::string> paths;
  std::string fdPath;
};

// The calls that succeeded, in order, from a trace written with -y.
std::vector<Call> succeeded(const std::string& trace, const std::string& dir) {
  std::vector<Call> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find('(');
    if (open == std::string::npos || !line.ends_with(" = 0")) continue;
    Call call;
    const std::size_t nameStart = line.rfind(' ', open);
    call.name = line.substr(nameStart == std::string::npos ? 0 : nameStart + 1,
                            open - (nameStart == std::string::npos ? 0 : nameStart + 1));
    const std::size_t lt = line.find('<', open);
    if (lt == open + 2 || lt == open + 3) call.fdPath = line.substr(lt + 1, line.find('>', lt) - lt - 1);
    for (std::size_t q = line.find('"', open); q != std::string::npos;
         q = line.find('"', line.find('"', q + 1) + 1)) {
      std::string p = line.substr(q + 1, line.find('"', q + 1) - q - 1);
      call.paths.push_back(p.starts_with("/") ? p : dir + "/" + p);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

bool isFlush(const Call& call) { return call.name == "fsync" || call.name == "fdatasync"; }

bool isRename(const Call& call) {
  return call.name.starts_with("rename") || call.name.starts_with("link");
}

// Checks that file came to be by a rename (or link) of a new file that was
// flushed before it, and that its directory was flushed after it.
void expectFlushedAndRenamed(const std::vector<Call>& calls, const std::string& file) {
  SCOPED_TRACE(file);
  std::size_t at = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (isRename(calls[i]) && calls[i].paths.size() == 2 && calls[i].paths[1] == file) at = i;
  }
  ASSERT_LT(at, calls.size()) << "no rename onto it";
  const std::string from = calls[at].paths[0];
  bool fileFlushed = false, dirFlushed = false;
  for (std::size_t i = 0; i < at; ++i) fileFlushed |= isFlush(calls[i]) && calls[i].fdPath == from;
  for (std::size_t i = at + 1; i < calls.size(); ++i) {
    dirFlushed |= isFlush(calls[i]) && calls[i].fdPath == fs::path(file).parent_path().string();
  }
  EXPECT_TRUE(fileFlushed) << from << " not flushed before its rename";
  EXPECT_TRUE(dirFlushed) << "directory not flushed after the rename";
}

TEST(Writes, NewFilesAreFlushedBeforeTheirRenameAndTheirDirectoryAfter) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct Case_ {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> written;
  } cases[] = {
      {"new key pair", {"-G", "-W", "-s", "keys/new.key", "-p", "pub/new.pub"},
       {"keys/new.key", "pub/new.pub"}},
      {"key pair replaced", {"-G", "-W", "-f", "-s", "keys/sec.key", "-p", "pub/key.pub"},
       {"keys/sec.key", "pub/key.pub"}},
      {"password removed", {"-C", "-W", "-s", "keys/sec.key"}, {"keys/sec.key"}},
      {"signature replaced", {"-S", "-s", "keys/sec.key", "-m", "msg.txt"}, {"msg.txt.quorvan"}},
      {"public key re-created", {"-R", "-f", "-s", "keys/sec.key", "-p", "pub/key.pub"},
       {"pub/key.pub"}},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    const std::string dir = fs::canonical(c.dir()).string();
    writeKeys(c, "keys/sec.key", "pub/key.pub");
    c.write("msg.txt", "message");
    c.write("msg.txt.quorvan", "old signature");
    RunResult r = underStrace(c, {"-y", "-o", "trace", "-e", "trace=%file,%desc"}, k.args);
    ASSERT_EQ(r.status, 0) << r;
    const std::vector<Call> calls = succeeded(c.read("trace"), dir);
    for (const std::string& rel : k.written) expectFlushedAndRenamed(calls, dir + "/" + rel);
  }
}

// Whether rel in c is missing, or holds a whole key text of its kind.
bool missingOrWhole(const Case& c, const std::string& rel, bool secret) {
  if (!c.exists(rel)) return true;
  const std::string text = c.read(rel);
  if (secret) return PrivateKey{}.UnmarshalText(text).ok();
  return PublicKey{}.UnmarshalText(text).ok();
}

// The system calls an undisturbed run of args makes, by name, with their counts.
std::map<std::string, int> callsOf(const std::vector<std::string>& args, bool keysThere) {
  Case c;
  if (keysThere) writeKeys(c, "sec.key", "key.pub");
  RunResult r = underStrace(c, {"-o", "trace"}, args);
  EXPECT_EQ(r.status, 0) << r;
  std::map<std::string, int> counts;
  std::istringstream lines(c.read("trace"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find('(');
    if (open == std::string::npos || line.find(" +++ ") != std::string::npos ||
        line.find(" --- ") != std::string::npos)
      continue;
    const std::size_t space = line.rfind(' ', open);
    ++counts[line.substr(space + 1, open - space - 1)];
  }
  return counts;
}

TEST(Writes, KeyPairKilledAtAnySystemCallLeavesNoFileOrAWholeOne) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "-f over an old pair" : "new pair");
    std::vector<std::string> args = {"-G", "-W", "-s", "sec.key", "-p", "key.pub"};
    if (force) args.insert(args.begin() + 2, "-f");
    int killed = 0;
    for (const auto& [call, count] : callsOf(args, force)) {
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(call + " #" + std::to_string(n));
        Case c;
        if (force) writeKeys(c, "sec.key", "key.pub");
        const std::string oldPub = force ? c.read("key.pub") : "";
        const std::string kill = "inject=" + call + ":signal=KILL:when=" + std::to_string(n);
        RunResult r = underStrace(c, {"-o", "/dev/null", "-e", "trace=" + call, "-e", kill}, args);
        ASSERT_TRUE(r.signal == SIGKILL || r.status == 0) << r;
        killed += r.signal == SIGKILL ? 1 : 0;
        ASSERT_TRUE(missingOrWhole(c, "sec.key", true)) << c.read("sec.key");
        ASSERT_TRUE(missingOrWhole(c, "key.pub", false)) << c.read("key.pub");
        // The public key is written after the secret key and is its pair's.
        if (c.exists("key.pub") && c.read("key.pub") != oldPub) {
          ASSERT_TRUE(c.exists("sec.key"));
          EXPECT_EQ(c.read("key.pub"), publicText(parsePlain(c.read("sec.key"))));
        }
        // Nothing left behind stands in the way of running it again.
        if (force || !c.exists("sec.key")) {
          RunResult again = c.run(args);
          EXPECT_EQ(again.status, 0) << again;
        }
      }
    }
    EXPECT_GT(killed, 20);
  }
}

// Runs args with every write to a regular file refused as too large.
RunResult withNoRoomToWrite(const Case& c, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"",
                                  QUORVANE_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  RunOptions o;
  o.program = "/bin/sh";
  return c.run(all, o);
}

TEST(Writes, AWriteThatFailsLeavesTheOldFile) {
  struct Case_ {
    const char* name;
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {"signature", {"-S", "-s", "k.key", "-m", "msg.txt"}, "msg.txt.quorvan"},
      {"signature through a link", {"-S", "-s", "k.key", "-m", "msg.txt", "-x", "link.sig"},
       "msg.txt.quorvan"},
      {"public key", {"-R", "-f", "-s", "k.key", "-p", "k.pub"}, "k.pub"},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    writeKeys(c);
    c.write("msg.txt", "message");
    ASSERT_EQ(runSign(c, {"-m", "msg.txt"}).status, 0);
    ASSERT_EQ(::symlink("msg.txt.quorvan", c.path("link.sig").c_str()), 0);
    const std::string old = c.read(k.file);
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(c.dir())) before.insert(e.path().filename());

    RunResult r = withNoRoomToWrite(c, k.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.starts_with("Error: write ") && r.err.ends_with(": File too large\n")) << r;
    EXPECT_EQ(c.read(k.file), old);
    EXPECT_TRUE(fs::is_symlink(c.path("link.sig")));
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(c.dir())) after.insert(e.path().filename());
    EXPECT_EQ(after, before);
  }
}

TEST(Writes, OutputsKeepTheirBitsAndLinksAndDevicesAreWrittenThrough) {
  Case c;
  TestKeys keys = writeKeys(c);
  c.write("msg.txt", "message");
  c.write("real.sig", "old", 0640);
  ASSERT_EQ(::symlink("real.sig", c.path("link.sig").c_str()), 0);
  ASSERT_EQ(runSign(c, {"-m", "msg.txt", "-x", "link.sig"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(c.path("link.sig")));
  EXPECT_MODE(c, "real.sig", 0640u);
  EXPECT_EQ(parseSignature(c.read("real.sig")).KeyID, keys.priv.ID());
  // A new file gets 0644 as before, less the umask.
  ASSERT_EQ(runSign(c, {"-m", "msg.txt"}).status, 0);
  EXPECT_MODE(c, "msg.txt.quorvan", created(0644));
  // Standard output is no file to replace, also when it is one: the
  // signature goes through it into the file the shell opened (which a
  // second name of it shows).
  RunResult out = runSign(c, {"-m", "msg.txt", "-x", "/dev/stdout"});
  ASSERT_EQ(out.status, 0) << out;
  EXPECT_EQ(parseSignature(out.out).KeyID, keys.priv.ID());
  c.write("out", "");
  ASSERT_EQ(::link(c.path("out").c_str(), c.path("same").c_str()), 0);
  RunOptions o;
  o.program = "/bin/sh";
  RunResult redirected = c.run(
      {"-c", "exec \"$0\" -S -s k.key -m msg.txt -x /dev/stdout > out", QUORVANE_BINARY}, o);
  ASSERT_EQ(redirected.status, 0) << redirected;
  EXPECT_EQ(parseSignature(c.read("same")).KeyID, keys.priv.ID());
}

// Holds an flock on rel in c, as another quorvane process changing it does.
class HeldKey {
 public:
  HeldKey(const Case& c, const std::string& rel) : fd_(::open(c.path(rel).c_str(), O_RDONLY)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldKey() { ::close(fd_); }
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;

 private:
  int fd_;
};

TEST(KeyChanges, RefusedAtOnceWhileAnotherChangeHoldsTheKey) {
  PrivateKey key = newKey();
  const std::string busy = "Error: sec.key is being changed by another quorvane process\n";
  const std::vector<std::string> commands[] = {
      {"-C", "-W", "-s", "sec.key"},
      {"-G", "-W", "-f", "-s", "sec.key", "-p", "new.pub"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    Case c;
    c.write("sec.key", plainText(key), 0600);
    // The other change's temporary file, which is no leftover while it holds the key.
    c.write("sec.key.tmp", "being written", 0600);
    {
      HeldKey held(c, "sec.key");
      RunResult r = c.run(args);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, busy);
      EXPECT_EQ(c.read("sec.key"), plainText(key));
      EXPECT_EQ(c.read("sec.key.tmp"), "being written");
      EXPECT_FALSE(c.exists("new.pub"));
    }
    // Once it is let go, the file left behind is a leftover.
    RunResult r = c.run(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_FALSE(c.exists("sec.key.tmp"));
  }
}

TEST(KeyChanges, OverlappingPasswordChangesLeaveAWholeKey) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  PrivateKey key = newKey();
  Case c;
  c.write("sec.key", cheapEncrypted("old", key), 0600);
  // The first change stops for two seconds at its rename; the second starts
  // once the first's new key is written.
  const std::string script =
      "echo old | " + std::string(kStrace) +
      " -qq -o /dev/null -e trace=/^rename -e inject=/^rename:delay_enter=2000000 "
      "\"$0\" -C -W -s sec.key > first.out 2>&1 & "
      "while [ ! -s sec.key.tmp ]; do sleep 0.01; done; "
      "echo old | \"$0\" -C -W -s sec.key > second.out 2>&1; echo $? > second.status; "
      "wait $!; echo $? > first.status";
  RunOptions o;
  o.program = "/bin/sh";
  RunResult r = c.run({"-c", script, QUORVANE_BINARY}, o);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(c.read("second.status"), "1\n");
  EXPECT_EQ(c.read("second.out"),
            "Error: sec.key is being changed by another quorvane process\n");
  EXPECT_EQ(c.read("first.status"), "0\n") << c.read("first.out");
  EXPECT_TRUE(sameKey(parsePlain(c.read("sec.key")), key));
  EXPECT_FALSE(c.exists("sec.key.tmp"));
}

}  // namespace
}  // namespace quorvane::e2e
