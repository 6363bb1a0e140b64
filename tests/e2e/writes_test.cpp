// How the program writes its files, watched from outside: under strace, which
// shows the flushes and renames and kills the program at any system call,
// with writes that fail half way, and with a second program changing the
// same secret key. Every file the program writes is either as it was or whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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
                      const std::vector<std::string>& args, const std::string& input = "") {
  straceArgs.insert(straceArgs.begin(), {"-f", "-qq"});
  straceArgs.push_back(QUORVANE_BINARY);
  straceArgs.insert(straceArgs.end(), args.begin(), args.end());
  RunOptions o;
  o.program = kStrace;
  o.input = input;
  return c.run(straceArgs, o);
}

// A system call read from a trace of strace -f: the thread that made it, its
// name and what it returned ("0", "-1 EINVAL (Invalid argument)"), and, from
// a trace written with -y, the paths in its quoted arguments (made absolute
// against dir) and its descriptor's number and path.
struct Call {
  std::string pid;
  std::string name;
  std::string result;
  std::vector<std::string> paths;
  int fd = -1;
  std::string fdPath;
};

// The trace's lines with each call whole: where another thread's line came
// between a call's start ("... <unfinished ...>") and its end ("PID <... NAME
// resumed>..."), the two halves are joined again at the end's place.
std::vector<std::string> wholeCalls(const std::string& trace) {
  static const std::string kUnfinished = " <unfinished ...>";
  std::vector<std::string> whole;
  std::map<std::string, std::string> started;  // by PID
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    if (line.ends_with(kUnfinished)) {
      started[pid] = line.substr(0, line.size() - kUnfinished.size());
      continue;
    }
    const std::size_t resumed = line.find(" resumed>");
    if (line.find("<... ") != std::string::npos && resumed != std::string::npos) {
      auto it = started.find(pid);
      if (it == started.end()) continue;
      line = it->second + line.substr(resumed + 9);
      started.erase(it);
    }
    whole.push_back(line);
  }
  return whole;
}

// The one reader of a trace: every system call in it, each once and whole,
// in the order they ended (a thread's own calls in the order it made them).
// Signals ("---") and exits ("+++") are no calls.
std::vector<Call> readTrace(const std::string& trace, const std::string& dir) {
  std::vector<Call> calls;
  // What each descriptor was opened as (-y shows it with the result): a
  // path through an open directory, /proc/self/fd/N/NAME, is read as the
  // name in that directory.
  std::map<int, std::string> opened;
  const std::string byDescriptor = "/proc/self/fd/";
  const auto named = [&](std::string p) {
    if (!p.starts_with(byDescriptor)) return p;
    const std::size_t slash = p.find('/', byDescriptor.size());
    if (slash == std::string::npos) return p;
    auto it = opened.find(std::stoi(p.substr(byDescriptor.size(), slash - byDescriptor.size())));
    return it == opened.end() ? p : it->second + p.substr(slash);
  };
  for (const std::string& line : wholeCalls(trace)) {
    Call call;
    std::string_view text = line;
    // "PID call(...": strace -f names the thread first.
    if (const std::size_t space = text.find(' ');
        space != std::string_view::npos && text.find_first_not_of("0123456789") == space) {
      call.pid = std::string(text.substr(0, space));
      text.remove_prefix(text.find_first_not_of(' ', space));
    }
    if (text.starts_with("---") || text.starts_with("+++")) continue;
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos || open == 0) continue;
    call.name = std::string(text.substr(0, open));
    if (const std::size_t eq = text.rfind(" = "); eq != std::string_view::npos) {
      call.result = std::string(text.substr(eq + 3));
    }
    const std::size_t lt = text.find('<', open);
    if (lt == open + 2 || lt == open + 3) {
      call.fd = std::stoi(std::string(text.substr(open + 1, lt - open - 1)));
      call.fdPath = std::string(text.substr(lt + 1, text.find('>', lt) - lt - 1));
    }
    for (std::size_t q = text.find('"', open); q != std::string_view::npos;
         q = text.find('"', text.find('"', q + 1) + 1)) {
      std::string p(text.substr(q + 1, text.find('"', q + 1) - q - 1));
      call.paths.push_back(p.starts_with("/") ? named(p) : dir + "/" + p);
    }
    if (const std::size_t lt = call.result.find('<');
        lt != std::string::npos && lt > 0 && call.result.ends_with('>') &&
        call.result.find_first_not_of("0123456789") == lt) {
      opened[std::stoi(call.result.substr(0, lt))] =
          call.result.substr(lt + 1, call.result.size() - lt - 2);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// The calls that succeeded, in order, from a trace written with -y.
std::vector<Call> succeeded(const std::string& trace, const std::string& dir) {
  std::vector<Call> calls = readTrace(trace, dir);
  std::erase_if(calls, [](const Call& call) { return call.result != "0"; });
  return calls;
}

bool isFlush(const Call& call) { return call.name == "fsync" || call.name == "fdatasync"; }

bool isRename(const Call& call) {
  return call.name.starts_with("rename") || call.name.starts_with("link");
}

// Checks that file came to be by a rename (or link) of a new file that was
// flushed before it, and that its directory was flushed after it. A file
// without a name is linked from its descriptor's name in /proc, to the name
// or to a temporary name then renamed to it.
void expectFlushedAndRenamed(const std::vector<Call>& calls, const std::string& file) {
  SCOPED_TRACE(file);
  std::size_t at = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (isRename(calls[i]) && calls[i].paths.size() == 2 && calls[i].paths[1] == file) at = i;
  }
  ASSERT_LT(at, calls.size()) << "no rename onto it";
  std::string from = calls[at].paths[0];
  // A file made without a name and linked to the name renamed here.
  std::size_t named = at;
  for (std::size_t i = at; i-- > 0;) {
    if (isRename(calls[i]) && calls[i].paths.size() == 2 && calls[i].paths[1] == from) {
      from = calls[i].paths[0];
      named = i;
      break;
    }
  }
  const std::string byDescriptor = "/proc/self/fd/";
  const int fd = from.starts_with(byDescriptor) ? std::stoi(from.substr(byDescriptor.size())) : -1;
  bool fileFlushed = false, dirFlushed = false;
  for (std::size_t i = 0; i < named; ++i) {
    if (calls[i].name == "close" && calls[i].fd == fd && fd >= 0) fileFlushed = false;
    if (isFlush(calls[i]) && (fd >= 0 ? calls[i].fd == fd : calls[i].fdPath == from)) {
      fileFlushed = true;
    }
  }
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
      {"new key pair",
       {"-G", "-W", "-s", "keys/new.key", "-p", "pub/new.pub"},
       {"keys/new.key", "pub/new.pub"}},
      {"key pair replaced",
       {"-G", "-W", "-f", "-s", "keys/sec.key", "-p", "pub/key.pub"},
       {"keys/sec.key", "pub/key.pub"}},
      {"password removed", {"-C", "-W", "-s", "keys/sec.key"}, {"keys/sec.key"}},
      {"signature replaced", {"-S", "-s", "keys/sec.key", "-m", "msg.txt"}, {"msg.txt.quorvan"}},
      {"public key re-created",
       {"-R", "-f", "-s", "keys/sec.key", "-p", "pub/key.pub"},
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

// The system calls of a trace, by name, with their counts: each counted once.
std::map<std::string, int> callCounts(const std::string& trace) {
  std::map<std::string, int> counts;
  for (const Call& call : readTrace(trace, "")) ++counts[call.name];
  return counts;
}

// The system calls an undisturbed run of args makes, by name, with their counts.
std::map<std::string, int> callsOf(const std::vector<std::string>& args, bool keysThere) {
  Case c;
  if (keysThere) writeKeys(c, "sec.key", "key.pub");
  RunResult r = underStrace(c, {"-o", "trace"}, args);
  EXPECT_EQ(r.status, 0) << r;
  return callCounts(c.read("trace"));
}

// Lines as strace -f writes them when threads interleave (natively with
// worker threads, always under qemu, whose own thread makes calls too): a
// call split by another thread's line is read whole, and counted once.
TEST(Writes, ATraceSplitByAnotherThreadIsReadWholeAndCountedOnce) {
  const std::string trace =
      "16283 read(3</d/f1.txt>,  <unfinished ...>\n"
      "16282 fsync(5</d/.quorvane-x.tmp> <unfinished ...>\n"
      "16283 <... read resumed>\"message\", 65536) = 7\n"
      "16282 <... fsync resumed>)               = 0\n"
      "812   rt_sigaction(SIGSEGV, NULL,  <unfinished ...>\n"
      "16282 renameat(AT_FDCWD</d>, \".quorvane-x.tmp\", AT_FDCWD</d>, \"f1.txt.quorvan\" "
      "<unfinished ...>\n"
      "812   <... rt_sigaction resumed>NULL, 8) = -1 EINVAL (Invalid argument)\n"
      "16282 <... renameat resumed>)            = 0\n"
      "812   --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED} ---\n";
  struct Row {
    std::string name;
    int fd;
    std::string fdPath;
    std::vector<std::string> paths;
  } expected[] = {
      {"fsync", 5, "/d/.quorvane-x.tmp", {}},
      {"renameat", -1, "", {"/d/.quorvane-x.tmp", "/d/f1.txt.quorvan"}},
  };
  const std::vector<std::string> whole = {
      "16283 read(3</d/f1.txt>, \"message\", 65536) = 7",
      "16282 fsync(5</d/.quorvane-x.tmp>)               = 0",
      "812   rt_sigaction(SIGSEGV, NULL, NULL, 8) = -1 EINVAL (Invalid argument)",
      "16282 renameat(AT_FDCWD</d>, \".quorvane-x.tmp\", AT_FDCWD</d>, \"f1.txt.quorvan\")"
      "            = 0",
      "812   --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED} ---",
  };
  EXPECT_EQ(wholeCalls(trace), whole);
  const std::vector<Call> calls = succeeded(trace, "/d");
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(calls[i].name, expected[i].name);
    EXPECT_EQ(calls[i].fd, expected[i].fd);
    EXPECT_EQ(calls[i].fdPath, expected[i].fdPath);
    EXPECT_EQ(calls[i].paths, expected[i].paths);
  }
  // Every call, with the thread that made it and what it returned; the signal is none.
  const std::vector<std::array<std::string, 3>> read = {
      {"16283", "read", "7"},
      {"16282", "fsync", "0"},
      {"812", "rt_sigaction", "-1 EINVAL (Invalid argument)"},
      {"16282", "renameat", "0"},
  };
  std::vector<std::array<std::string, 3>> got;
  for (const Call& call : readTrace(trace, "/d")) got.push_back({call.pid, call.name, call.result});
  EXPECT_EQ(got, read);
  const std::map<std::string, int> counts = {
      {"fsync", 1}, {"read", 1}, {"renameat", 1}, {"rt_sigaction", 1}};
  EXPECT_EQ(callCounts(trace), counts);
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
        // A new key is made without a name, so not even SIGKILL leaves a
        // copy of it under another; a public key's temporary file may stay.
        if (!force) {
          for (const auto& e : fs::directory_iterator(c.dir())) {
            const std::string name = e.path().filename().string();
            if (name == "sec.key" || name == "key.pub") continue;
            EXPECT_FALSE(c.read(name).starts_with(kSecretComment)) << "a copy of the key: " << name;
          }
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
      {"signature through a link",
       {"-S", "-s", "k.key", "-m", "msg.txt", "-x", "link.sig"},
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
  RunResult redirected =
      c.run({"-c", "exec \"$0\" -S -s k.key -m msg.txt -x /dev/stdout > out", QUORVANE_BINARY}, o);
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
  EXPECT_EQ(c.read("second.out"), "Error: sec.key is being changed by another quorvane process\n");
  EXPECT_EQ(c.read("first.status"), "0\n") << c.read("first.out");
  EXPECT_TRUE(sameKey(parsePlain(c.read("sec.key")), key));
  EXPECT_FALSE(c.exists("sec.key.tmp"));
}

// A place to stop a run: the n-th call of a system call of the program's
// main thread, by name.
struct CallPoint {
  std::string name;
  int n;
};

// Every entry under dir, hidden ones and those in directories included, by
// its path relative to dir.
std::set<std::string> entriesUnder(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.insert(fs::relative(e.path(), dir).string());
  }
  return names;
}

// A run of a command that writes a secret key, stopped by signals.
struct SecretWrite {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  // The secret key file before the run: none, plain or cheaply encrypted.
  enum { None, Plain, Encrypted } before;
  // With a new password: each run then derives a key over a GiB, which
  // takes seconds, so the signal comes only where the new key gets its
  // name; the key's text is all that differs from a run without one.
  bool newKeyEncrypted;
};

// The calls an undisturbed run makes, in order; with a new password, only
// the first that gives a file without a name its name, which needs no run
// to find. strace counts calls for each thread on
// its own; the main thread is the one that writes the files.
std::vector<CallPoint> pointsOf(const SecretWrite& k, const PrivateKey& key,
                                const std::vector<std::string>& extra) {
  if (k.newKeyEncrypted) return {{"linkat", 1}};
  Case c;
  if (k.before == SecretWrite::Plain) c.write("sec.key", plainText(key), 0600);
  if (k.before == SecretWrite::Encrypted) c.write("sec.key", cheapEncrypted("old", key), 0600);
  if (k.args[2] == "-f") c.write("key.pub", publicText(key));
  std::vector<std::string> straceArgs = {"-o", "trace", "-s", "200"};
  straceArgs.insert(straceArgs.end(), extra.begin(), extra.end());
  RunResult r = underStrace(c, straceArgs, k.args, k.input);
  EXPECT_EQ(r.status, 0) << r;
  std::vector<CallPoint> points;
  std::map<std::string, int> counts;
  const std::vector<Call> calls = readTrace(c.read("trace"), "");
  for (const Call& call : calls) {
    if (call.pid == calls.front().pid) points.push_back({call.name, ++counts[call.name]});
  }
  EXPECT_FALSE(points.empty());
  return points;
}

// -G and -C interrupted at any system call by any of the signals that end a
// process from outside: no copy of the secret key stays under another name
// (nor any other file), and the key file is the old one, the whole new one
// or none. With files without a name refused, the named temporary file
// goes before the signal takes effect.
TEST(Writes, SecretKeyInterruptedAtAnySystemCallLeavesNoCopy) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
#ifdef QUORVANE_EMULATED
  // Under the emulator strace stops at its system calls too, several times the program's:
  // the hundreds of runs take longer than the test may. The code is the same natively.
  GTEST_SKIP() << "too slow under an emulator; run natively";
#endif
  const PrivateKey key = newKey();
  const std::string plainLine = splitLines(plainText(key)).at(1);
  const std::string encryptedSize = std::to_string(cheapEncrypted("x", key).size());
  const SecretWrite commands[] = {
      {"-G -W", {"-G", "-W", "-s", "sec.key", "-p", "key.pub"}, "", SecretWrite::None, false},
      {"-G -W -f",
       {"-G", "-W", "-f", "-s", "sec.key", "-p", "key.pub"},
       "",
       SecretWrite::Plain,
       false},
      {"-C -W", {"-C", "-W", "-s", "sec.key"}, "old\n", SecretWrite::Encrypted, false},
      {"-G", {"-G", "-s", "sec.key", "-p", "key.pub"}, "new\n", SecretWrite::None, true},
      {"-C", {"-C", "-s", "sec.key"}, "new\n", SecretWrite::Plain, true},
  };
  const char* const signals[] = {"INT", "TERM", "HUP"};
  const int numbers[] = {SIGINT, SIGTERM, SIGHUP};
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "no unnamed file");
    // Naming an unnamed file refused as a file system without them refuses it.
    const std::vector<std::string> refuse = {"-e", "inject=linkat:error=EOPNOTSUPP"};
    for (const SecretWrite& k : commands) {
      // The slow ones once, where a file without a name can be had.
      if (k.newKeyEncrypted && !unnamed) continue;
      SCOPED_TRACE(k.name);
      std::size_t point = 0;
      int stopped = 0;
      for (const CallPoint& at : pointsOf(k, key, unnamed ? std::vector<std::string>{} : refuse)) {
        // The signals take turns: all three are held alike.
        {
          const std::size_t s = point % std::size(signals);
          SCOPED_TRACE(at.name + " #" + std::to_string(at.n) + " SIG" + signals[s]);
          Case c;
          std::string old;
          if (k.before == SecretWrite::Plain) old = plainText(key);
          if (k.before == SecretWrite::Encrypted) old = cheapEncrypted("old", key);
          if (!old.empty()) c.write("sec.key", old, 0600);
          if (k.args[2] == "-f") c.write("key.pub", publicText(key));

          std::string inject =
              "inject=" + at.name + ":signal=" + signals[s] + ":when=" + std::to_string(at.n);
          std::string traced = "trace=" + at.name;
          if (!unnamed) {
            if (at.name == "linkat") {
              inject = "inject=linkat:error=EOPNOTSUPP:signal=" + std::string(signals[s]) +
                       ":when=" + std::to_string(at.n);
            } else {
              traced += ",linkat";
            }
          }
          std::vector<std::string> straceArgs = {"-o", "/dev/null", "-e", traced, "-e", inject};
          if (!unnamed && at.name != "linkat") {
            straceArgs.insert(straceArgs.end(), refuse.begin(), refuse.end());
          }
          RunResult r = underStrace(c, straceArgs, k.args, k.input);
          const bool killed = r.signal == numbers[s] || r.status == 128 + numbers[s];
          ASSERT_TRUE(killed || r.status == 0) << r;
          stopped += killed ? 1 : 0;

          std::set<std::string> allowed = {"sec.key"};
          if (k.args[0] == "-G") allowed.insert("key.pub");
          for (const std::string& e : entriesUnder(c.dir())) {
            if (allowed.count(e)) continue;
            const bool holdsKey =
                fs::is_regular_file(c.path(e)) && (c.read(e).find(plainLine) != std::string::npos ||
                                                   c.read(e).starts_with("untrusted comment"));
            ADD_FAILURE() << "left behind: " << e << (holdsKey ? ", holding a key" : "");
          }
          if (HasFatalFailure() || HasNonfatalFailure()) return;
          if (!c.exists("sec.key")) continue;
          const std::string now = c.read("sec.key");
          if (now == old) continue;
          // The new key, whole: the same key for -C, a new one for -G.
          if (k.newKeyEncrypted) {
            EXPECT_TRUE(IsEncrypted(now));
            EXPECT_EQ(std::to_string(now.size()), encryptedSize);
          } else {
            PrivateKey written = parsePlain(now);
            if (k.args[0] == "-C") {
              EXPECT_TRUE(sameKey(written, key));
            }
          }
        }
        ++point;
      }
      EXPECT_GT(stopped, k.newKeyEncrypted ? 0 : 20);
    }
  }
}

// The lock of -C and -G -f is taken on a descriptor open for writing, which
// NFS needs to lock; where the file system takes no locks the change fails
// before anything is asked or written.
TEST(KeyChanges, LockNeedsADescriptorForWritingAndRefusalStopsTheChange) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const PrivateKey key = newKey();
  const std::vector<std::string> commands[] = {
      {"-C", "-W", "-s", "sec.key"},
      {"-G", "-W", "-f", "-s", "sec.key", "-p", "new.pub"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    {
      Case c;
      const std::string dir = fs::canonical(c.dir()).string();
      c.write("sec.key", plainText(key), 0600);
      RunResult r = underStrace(c, {"-y", "-o", "trace", "-e", "trace=openat,flock"}, args);
      ASSERT_EQ(r.status, 0) << r;
      const std::string trace = c.read("trace");
      const std::size_t lock = trace.find("flock(");
      ASSERT_NE(lock, std::string::npos) << trace;
      const std::string fd = trace.substr(lock + 6, trace.find('<', lock) - lock - 6);
      // The open that gave the locked descriptor asked for writing.
      bool forWriting = false;
      std::istringstream lines(trace.substr(0, lock));
      for (std::string line; std::getline(lines, line);) {
        if (line.find("\"sec.key\", O_") == std::string::npos) continue;
        if (!line.ends_with(" = " + fd + "<" + dir + "/sec.key>")) continue;
        forWriting = line.find("\"sec.key\", O_RDWR") != std::string::npos;
      }
      EXPECT_TRUE(forWriting) << trace;
    }
    const struct {
      const char* name;
      int code;
    } refusals[] = {{"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}};
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(refusal.name);
      Case c;
      const std::string old = cheapEncrypted("old", key);
      c.write("sec.key", old, 0600);
      RunResult r = underStrace(c,
                                {"-o", "/dev/null", "-e", "trace=flock", "-e",
                                 "inject=flock:error=" + std::string(refusal.name)},
                                args, "old\n");
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "Error: lock sec.key: " + std::string(std::strerror(refusal.code)) + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(c.read("sec.key"), old);
      EXPECT_EQ(entriesUnder(c.dir()), std::set<std::string>{"sec.key"});
    }
  }
}

// A key file that the user may only read (0400) is still locked and
// replaced: the descriptor then is open for reading only, which every local
// file system locks as well.
TEST(KeyChanges, ReadOnlyKeyFileOfAnOrdinaryUserStillChanges) {
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  const PrivateKey key = newKey();
  Case c;
  c.mkdir("d", 0755);
  c.write("d/sec.key", cheapEncrypted("old", key), 0400);
  ASSERT_EQ(::chown(c.path("d").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(c.path("d/sec.key").c_str(), 65534, 65534), 0);
  RunOptions o;
  o.program = "/usr/bin/setpriv";
  o.input = "old\n";
  RunResult r = c.run({"--reuid=65534", "--regid=65534", "--clear-groups", QUORVANE_BINARY, "-C",
                       "-W", "-s", "d/sec.key"},
                      o);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(sameKey(parsePlain(c.read("d/sec.key")), key));
  EXPECT_MODE(c, "d/sec.key", 0600u);
}

// A second -C that opened the key before the first one renamed its new key
// into place, and takes the lock only after the first has ended, holds the
// old file, which no name leads to any more: it must see that, and change
// the new key rather than put the old one back. Here the first removes the
// password, so the second finds a key that needs none.
TEST(KeyChanges, ALockOnAReplacedKeyIsTakenAgainOnTheNewOne) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  PrivateKey key = newKey();
  Case c;
  c.write("sec.key", cheapEncrypted("old", key), 0600);
  const std::string script =
      "echo old | " + std::string(kStrace) +
      " -qq -o /dev/null -e trace=/^rename -e inject=/^rename:delay_enter=1500000 "
      "\"$0\" -C -W -s sec.key > first.out 2>&1 & "
      "while [ ! -s sec.key.tmp ]; do sleep 0.01; done; " +
      std::string(kStrace) +
      " -qq -o /dev/null -e trace=flock -e inject=flock:delay_enter=4000000 "
      "\"$0\" -C -W -s sec.key < /dev/null > second.out 2>&1; echo $? > second.status; "
      "wait $!; echo $? > first.status";
  RunOptions o;
  o.program = "/bin/sh";
  RunResult r = c.run({"-c", script, QUORVANE_BINARY}, o);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(c.read("first.status"), "0\n") << c.read("first.out");
  EXPECT_EQ(c.read("second.status"), "0\n") << c.read("second.out");
  EXPECT_EQ(c.read("second.out"),
            "Key encryption for [sec.key] is going to be removed.\nPassword removed.\n");
  EXPECT_TRUE(sameKey(parsePlain(c.read("sec.key")), key));
}

// A directory whose flush fails at the end of -S fails the command: the
// signature may not survive a crash.
TEST(Writes, FailedDirectoryFlushAfterSigningFailsTheCommand) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Case c;
  writeKeys(c);
  c.write("msg.txt", "message");
  // The second flush of the main thread is the directory's, after the signature file's.
  RunResult r = underStrace(
      c, {"-y", "-o", "trace", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2"},
      {"-S", "-s", "k.key", "-m", "msg.txt"});
  const std::string dir = fs::canonical(c.dir()).string();
  ASSERT_NE(c.read("trace").find("fsync(3<" + dir + ">) = -1 EIO (Input/output error) (INJECTED)"),
            std::string::npos)
      << c.read("trace");
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: sync .: Input/output error\n");
}

// A signal sent from outside (kill; a terminal's Ctrl-C alike, but a shell
// without job control makes its background jobs ignore that one) goes to
// whichever thread of the process takes it. While a signature stands under its fresh
// name, the worker blocked opening a later input (a named pipe nobody
// writes) must not be the one, or the process ends with the fresh name left
// behind: the signal waits until the rename, then ends the command.
TEST(Writes, SignalWhileASignatureIsRenamedLeavesNoTemporaryFile) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  if (::access("/usr/bin/pgrep", X_OK) != 0) GTEST_SKIP() << "no pgrep";
  Case c;
  writeKeys(c);
  c.write("a.txt", "a");
  c.write("b.txt", "b");
  ASSERT_EQ(::mkfifo(c.path("fifo").c_str(), 0600), 0);
  const std::string script =
      std::string(kStrace) +
      " -f -qq -o /dev/null -e trace=/^rename -e inject=/^rename:delay_enter=2000000 "
      "\"$0\" -S -s k.key -m a.txt -m b.txt -m fifo > out 2>&1 & "
      "while ! ls -A | grep -q '^[.]quorvane-'; do sleep 0.01; done; "
      "kill -TERM $(pgrep -P $!); wait $!; echo $? > status";
  RunOptions o;
  o.program = "/bin/sh";
  o.timeout = 60s;
  RunResult r = c.run({"-c", script, QUORVANE_BINARY}, o);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(c.read("status"), "143\n") << c.read("out");
  for (const std::string& e : entriesUnder(c.dir())) {
    EXPECT_FALSE(e.starts_with(".quorvane-")) << "left behind: " << e;
  }
}

// A read or write cut short by a signal (EINTR) is made again: here strace
// fails every other read, positioned read and write of each thread, so that
// each of them fails once, and every command still does all it does.
TEST(Writes, EveryCallInterruptedOnceIsMadeAgain) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
#ifdef QUORVANE_EMULATED
  // There the program is a shell script that starts the emulator, and the
  // interrupted reads hit the shell's and the emulator's own loading first.
  GTEST_SKIP() << "the emulator's own reads are interrupted too; run natively";
#endif
  const std::vector<std::string> interrupt = {"-o", "/dev/null", "-e",
                                              "inject=read,pread64,write:error=EINTR:when=1+2"};
  Case c;
  // Large enough that -V -o keeps its copy of standard input in a file.
  std::string big(20 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4099);
  c.write("big", big);

  RunResult made = underStrace(c, interrupt, {"-G", "-W", "-s", "k.key", "-p", "k.pub"});
  ASSERT_EQ(made.status, 0) << made;
  EXPECT_TRUE(c.run({"-R", "-s", "k.key", "-p", "again.pub"}).status == 0);
  EXPECT_EQ(c.read("again.pub"), c.read("k.pub"));

  RunResult signedIt = underStrace(c, interrupt, {"-S", "-s", "k.key", "-m", "big"});
  ASSERT_EQ(signedIt.status, 0) << signedIt;
  RunResult checked = c.run({"-V", "-p", "k.pub", "-m", "big"});
  EXPECT_EQ(checked.status, 0) << checked;

  RunResult copied =
      underStrace(c, interrupt, {"-V", "-p", "k.pub", "-x", "big.quorvan", "-m", "-", "-o"}, big);
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_TRUE(copied.out.ends_with(big)) << copied.out.size();
}

// Each signature is written under a fresh temporary name beside it; a name
// found taken is drawn again, eight names in all, before the write gives up.
TEST(Writes, ATakenTemporaryNameIsDrawnAgain) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Case c;
  writeKeys(c);
  c.write("msg.txt", "message");
  const std::vector<std::string> sign = {"-S", "-s", "k.key", "-m", "msg.txt"};
  RunResult traced = underStrace(c, {"-y", "-o", "trace", "-e", "trace=openat"}, sign);
  ASSERT_EQ(traced.status, 0) << traced;
  // Which of its thread's openat calls makes the temporary file: the count
  // by which strace picks the calls it fails.
  const std::vector<Call> calls = readTrace(c.read("trace"), fs::canonical(c.dir()).string());
  std::string pid;
  for (const Call& call : calls) {
    if (!call.paths.empty() && call.paths[0].find("/.quorvane-") != std::string::npos) {
      pid = call.pid;
      break;
    }
  }
  ASSERT_FALSE(pid.empty()) << c.read("trace");
  int nth = 0;
  for (const Call& call : calls) {
    if (call.pid != pid) continue;
    ++nth;
    if (call.paths[0].find("/.quorvane-") != std::string::npos) break;
  }
  for (int taken : {7, 8}) {
    SCOPED_TRACE(std::to_string(taken) + " names taken");
    fs::remove(c.path("msg.txt.quorvan"));
    const std::string when = std::to_string(nth) + ".." + std::to_string(nth + taken - 1);
    RunResult r =
        underStrace(c, {"-o", "/dev/null", "-e", "inject=openat:error=EEXIST:when=" + when}, sign);
    if (taken < 8) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_TRUE(c.exists("msg.txt.quorvan"));
    } else {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "Error: open msg.txt.quorvan: File exists\n");
      EXPECT_FALSE(c.exists("msg.txt.quorvan"));
    }
    for (const std::string& e : entriesUnder(c.dir())) {
      EXPECT_FALSE(e.starts_with(".quorvane-")) << "left behind: " << e;
    }
  }
}

}  // namespace
}  // namespace quorvane::e2e

namespace quorvane::e2e {
namespace {

// The names in the case's directory rel ("" for the case's own), sorted.
std::vector<std::string> namesIn(const Case& c, const std::string& rel) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(c.path(rel.empty() ? "." : rel))) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A replacement whose rename fails takes its temporary file away again: it
// holds the key as it was to become, after -C -W without any password.
TEST(KeyChanges, AFailedRenameLeavesNoTemporaryKey) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const struct {
    const char* name;
    std::vector<std::string> refuse;  // what the system does not offer
  } rows[] = {
      {"unnamed file linked to the temporary name", {}},
      {"named temporary file", {"-e", "inject=linkat:error=EOPNOTSUPP"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    writeKeys(c, "keys/k.key", "k.pub");
    const std::string before = c.read("keys/k.key");
    std::vector<std::string> straceArgs = {"-o", "/dev/null", "-e", "inject=/^rename:error=EIO"};
    straceArgs.insert(straceArgs.end(), row.refuse.begin(), row.refuse.end());
    RunResult r = underStrace(c, straceArgs, {"-C", "-W", "-s", "keys/k.key"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.ends_with("Input/output error\n")) << r.err;
    EXPECT_EQ(c.read("keys/k.key"), before);
    EXPECT_EQ(namesIn(c, "keys"), std::vector<std::string>{"k.key"});
  }
}

// Without unnamed files and without a rename that refuses to replace (as on
// NFS), a new key is made under a temporary name, linked to its own and the
// temporary name removed: one name is left, and the key has no second link.
TEST(Writes, AKeyMadeWithALinkAndAnUnlinkHasOneName) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Case c;
  c.mkdir("keys");
  // Only the first linkat, that of the unnamed file: where link() is linkat
  // too (arm64), the link of the temporary name is made.
  RunResult r = underStrace(c,
                            {"-o", "/dev/null", "-e", "inject=linkat:error=EOPNOTSUPP:when=1", "-e",
                             "inject=renameat2:error=EINVAL"},
                            {"-G", "-W", "-s", "keys/k.key", "-p", "k.pub"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(namesIn(c, "keys"), std::vector<std::string>{"k.key"});
  struct stat st {};
  ASSERT_EQ(::stat(c.path("keys/k.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u) << "the key has a second name";
  EXPECT_TRUE(PrivateKey{}.UnmarshalText(c.read("keys/k.key")).ok());
}

// Where no unnamed file can be had, a key pair killed while its key stands
// under the temporary name leaves it under KEY.tmp, and the next -G, -G -f
// or -C of the same key path removes it: no copy of a key stays under a
// name that nothing removes (a copy under an old password, after -C).
TEST(Writes, AKeyLeftUnderItsTemporaryNameGoesWithTheNextChange) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const struct {
    const char* name;
    std::vector<std::string> next;
    std::vector<std::string> left;
  } rows[] = {
      {"-G again", {"-G", "-W", "-s", "keys/k.key", "-p", "k.pub"}, {"k.key"}},
      {"-G -f", {"-G", "-W", "-f", "-s", "keys/k.key", "-p", "k.pub"}, {"k.key"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Case c;
    c.mkdir("keys");
    // Killed at the rename that would give the key its name.
    RunResult killed = underStrace(c,
                                   {"-o", "/dev/null", "-e", "inject=linkat:error=EOPNOTSUPP", "-e",
                                    "inject=/^rename:signal=KILL"},
                                   {"-G", "-W", "-s", "keys/k.key", "-p", "k.pub"});
    ASSERT_NE(killed.status, 0) << killed;
    ASSERT_EQ(namesIn(c, "keys"), std::vector<std::string>{"k.key.tmp"});
    RunResult again = c.run(row.next);
    ASSERT_EQ(again.status, 0) << again;
    EXPECT_EQ(namesIn(c, "keys"), row.left);
    // -C of that key finds its leftover too.
    c.write("keys/k.key.tmp", "left over", 0600);
    RunResult change = c.run({"-C", "-W", "-s", "keys/k.key"});
    ASSERT_EQ(change.status, 0) << change;
    EXPECT_EQ(namesIn(c, "keys"), row.left);
  }
}

// -S that stops at a failure has its signatures so far made durable first:
// the directory of each one renamed is flushed before the process ends.
TEST(Writes, SignaturesBeforeAFailureAreFlushedBeforeTheEnd) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Case c;
  const std::string dir = fs::canonical(c.dir()).string();
  writeKeys(c);
  c.write("a.txt", "first");
  c.write("d/b.txt", "second");
  c.mkdir("d/b.txt.quorvan");  // the second signature cannot be written
  RunResult r = underStrace(c, {"-y", "-o", "trace", "-e", "trace=%file,%desc"},
                            {"-S", "-s", "k.key", "-m", "a.txt", "-m", "d/b.txt"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: open d/b.txt.quorvan: Is a directory\n");
  ASSERT_TRUE(c.exists("a.txt.quorvan"));
  expectFlushedAndRenamed(succeeded(c.read("trace"), dir), dir + "/a.txt.quorvan");
}

// With a key on a token, a mistyped file is found before the helper is
// started (and before any PIN is asked): nothing of the token is touched.
TEST(Writes, AMistypedFileWithATokenKeyStartsNoHelper) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Case c;
  c.write("here.txt", "message");
  RunResult r = underStrace(c, {"-o", "trace", "-e", "trace=execve"},
                            {"-S", "-s", "pkcs11:token=release;object=k?pin-value=1234", "-m",
                             "here.txt", "-m", "missing.txt"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: open missing.txt: No such file or directory\n");
  // The program's own start (and an emulator's) only.
  const std::string trace = c.read("trace");
  EXPECT_NE(trace.find("execve("), std::string::npos) << trace;
  EXPECT_EQ(trace.find("quorvane-pkcs11"), std::string::npos) << trace;
  EXPECT_FALSE(c.exists("here.txt.quorvan"));
}

}  // namespace
}  // namespace quorvane::e2e
