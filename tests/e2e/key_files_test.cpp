// The secret key file among things that someone else put in its way: links
// and files planted at the key path or its temporary file, named pipes,
// sockets, directories, endless streams, and the same path given twice.
// Whatever stands there, the program writes only files it created itself,
// never writes through a link into another file, and leaves everything
// that is not a regular file as it found it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::e2e {
namespace {

const std::string kVictim = "victim.txt";  // a file a planted link leads to
const std::string kMissing = "made.txt";   // where a dangling planted link leads

// What someone else may have put at a path before the program runs.
enum class Plant {
  LinkToKey,     // a symbolic link to the secret key itself
  LinkToOther,   // a symbolic link to victim.txt
  DanglingLink,  // a symbolic link to made.txt, which does not exist
  HardLink,      // a second name of victim.txt
  OpenFile,      // a regular file that another process holds open
  Fifo,          // a named pipe that another process reads
  Socket,        // a listening socket
  Directory,
};

const char* name(Plant p) {
  switch (p) {
    case Plant::LinkToKey:
      return "link to the key";
    case Plant::LinkToOther:
      return "link to another file";
    case Plant::DanglingLink:
      return "dangling link";
    case Plant::HardLink:
      return "hard link to another file";
    case Plant::OpenFile:
      return "file held open";
    case Plant::Fifo:
      return "named pipe with a reader";
    case Plant::Socket:
      return "socket";
    case Plant::Directory:
      return "directory";
  }
  return "?";
}

// Only these are entries that the program may replace or remove.
bool replaceable(Plant p) {
  return p != Plant::Fifo && p != Plant::Socket && p != Plant::Directory;
}

// The kind of the entry at path itself: 'f' regular file, 'l' link, 'p' named
// pipe, 's' socket, 'd' directory, '-' nothing, '?' anything else.
char kindAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return '-';
  if (S_ISREG(st.st_mode)) return 'f';
  if (S_ISLNK(st.st_mode)) return 'l';
  if (S_ISFIFO(st.st_mode)) return 'p';
  if (S_ISSOCK(st.st_mode)) return 's';
  if (S_ISDIR(st.st_mode)) return 'd';
  return '?';
}

// Puts a Plant at rel in c, with victim.txt beside it, and keeps whatever
// descriptor the other process would hold. held() tells what that process
// can read through it afterwards.
class Planted {
 public:
  Planted(const Case& c, const std::string& rel, Plant what, const std::string& keyRel)
      : c_(c), path_(c.path(rel)), what_(what) {
    c.write(kVictim, "victim");
    switch (what) {
      case Plant::LinkToKey:
        link(c.path(keyRel));
        break;
      case Plant::LinkToOther:
        link(c.path(kVictim));
        break;
      case Plant::DanglingLink:
        link(c.path(kMissing));
        break;
      case Plant::HardLink:
        EXPECT_EQ(::link(c.path(kVictim).c_str(), path_.c_str()), 0) << std::strerror(errno);
        break;
      case Plant::OpenFile:
        c.write(path_, "stale", 0644);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        break;
      case Plant::Fifo:
        EXPECT_EQ(::mkfifo(path_.c_str(), 0644), 0) << std::strerror(errno);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
      case Plant::Socket: {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        EXPECT_LT(path_.size(), sizeof addr.sun_path);
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
            << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, 1), 0);
        break;
      }
      case Plant::Directory:
        c.mkdir(path_);
        break;
    }
    if (what == Plant::OpenFile || what == Plant::Fifo || what == Plant::Socket) {
      EXPECT_GE(fd_, 0) << std::strerror(errno);
    }
    kind_ = kindAt(path_);
    mode_ = modeAt(path_);
  }
  ~Planted() {
    if (fd_ >= 0) ::close(fd_);
  }
  Planted(const Planted&) = delete;
  Planted& operator=(const Planted&) = delete;

  // What the other process reads through its descriptor now.
  std::string held() const {
    std::string got;
    if (what_ != Plant::OpenFile && what_ != Plant::Fifo) return got;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = what_ == Plant::OpenFile ? ::pread(fd_, buf, sizeof buf, at)
                                           : ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return got;
  }
  char kind() const { return kind_; }
  std::string heldBefore() const { return what_ == Plant::OpenFile ? "stale" : ""; }

  // Checks that nothing the plant leads to was written, and, when the entry
  // must stay, that it stayed as it was.
  void expectOthersUntouched() const {
    EXPECT_EQ(c_.read(kVictim), "victim");
    EXPECT_FALSE(c_.exists(kMissing));
    EXPECT_EQ(held(), heldBefore());
    if (!replaceable(what_)) {
      EXPECT_EQ(kindAt(path_), kind_);
      EXPECT_EQ(modeAt(path_), mode_);
    }
  }

 private:
  void link(const std::string& target) {
    EXPECT_EQ(::symlink(target.c_str(), path_.c_str()), 0) << std::strerror(errno);
  }
  static unsigned modeAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  const Case& c_;
  std::string path_;
  Plant what_;
  int fd_ = -1;
  char kind_ = '-';
  unsigned mode_ = 0;
};

// The contents of a regular file; reading anything else could block or
// mislead, so it yields a description of what stands there instead.
std::string contents(const Case& c, const std::string& rel) {
  char kind = kindAt(c.path(rel));
  return kind == 'f' ? c.read(rel) : std::string("<not a regular file: ") + kind + ">";
}

const Plant kEveryPlant[] = {Plant::LinkToKey, Plant::LinkToOther, Plant::DanglingLink,
                             Plant::HardLink,  Plant::OpenFile,    Plant::Fifo,
                             Plant::Socket,    Plant::Directory};

// Runs the program under a shell; with memoryCapped, under an address space
// limit, so that a run reading without end fails fast instead of taking the
// machine's memory. AddressSanitizer reserves more address space than any
// such limit allows, so its builds run without one.
RunResult runCapped(const Case& c, const std::vector<std::string>& args) {
  std::string script;
#if !defined(__SANITIZE_ADDRESS__)
  script = "ulimit -v 1000000; ";
#endif
  script += "exec \"$0\" \"$@\"";
  std::vector<std::string> all = {"-c", script, QUORVANE_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  RunOptions o;
  o.program = "/bin/sh";
  return c.run(all, o);
}

TEST(KeyFiles, SecretKeyFilesPastTheCapAreRefused) {
  PrivateKey key = newKey();
  // A valid key text followed by enough blank lines to pass the cap.
  const std::string big = plainText(key) + std::string(MaxTextSize, '\n');
  // -C refuses /dev/zero before reading it, as no regular file.
  const struct {
    std::string keyPath;
    std::vector<std::string> args;
  } cases[] = {
      {"big.key", {"-S", "-s", "big.key", "-m", "msg.txt"}},
      {"big.key", {"-R", "-f", "-s", "big.key", "-p", "new.pub"}},
      {"big.key", {"-C", "-W", "-s", "big.key"}},
      {"/dev/zero", {"-S", "-s", "/dev/zero", "-m", "msg.txt"}},
      {"/dev/zero", {"-R", "-f", "-s", "/dev/zero", "-p", "new.pub"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.keyPath + " " + k.args[0]);
    Case c;
    c.write("big.key", big, 0600);
    c.write("msg.txt", "message");
    RunResult r = runCapped(c, k.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: " + k.keyPath + " is too large\n");
    EXPECT_FALSE(c.exists("msg.txt.quorvan"));
    EXPECT_FALSE(c.exists("new.pub"));
    EXPECT_TRUE(c.read("big.key") == big);
  }
}

TEST(KeyFiles, PasswordChangeMakesItsTemporaryFileAfresh) {
  PrivateKey key = newKey();
  const std::string old = cheapEncrypted("pw", key);
  for (Plant what : kEveryPlant) {
    SCOPED_TRACE(name(what));
    Case c;
    c.write("sec.key", old, 0600);
    Planted planted(c, "sec.key.tmp", what, "sec.key");
    RunResult r = c.run({"-C", "-W", "-s", "sec.key"}, "pw\n");
    if (replaceable(what)) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(contents(c, "sec.key"), plainText(key));
      EXPECT_EQ(c.mode("sec.key"), 0600u);
      EXPECT_EQ(kindAt(c.path("sec.key.tmp")), '-');
    } else {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "Error: sec.key.tmp is not a regular file\n");
      EXPECT_EQ(contents(c, "sec.key"), old);
    }
    planted.expectOthersUntouched();
  }
}

TEST(KeyFiles, PasswordChangeReplacesTheFileALinkLeadsTo) {
  PrivateKey key = newKey();
  const std::string old = cheapEncrypted("pw", key);
  struct Case_ {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
  } cases[] = {
      {"relative link", {{"sec.key", "vol/real.key"}}},
      {"absolute link", {{"sec.key", "ABS/vol/real.key"}}},
      {"chain of links", {{"sec.key", "vol/link.key"}, {"vol/link.key", "real.key"}}},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    c.write("vol/real.key", old, 0600);
    for (auto [link, target] : k.links) {
      if (target.starts_with("ABS/")) target = c.path(target.substr(4));
      ASSERT_EQ(::symlink(target.c_str(), c.path(link).c_str()), 0);
    }
    RunResult r = c.run({"-C", "-W", "-s", "sec.key"}, "pw\n");
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(contents(c, "vol/real.key"), plainText(key));
    EXPECT_EQ(c.mode("vol/real.key"), 0600u);
    for (const auto& [link, target] : k.links) {
      EXPECT_EQ(kindAt(c.path(link)), 'l') << link;
      EXPECT_FALSE(c.exists(link + ".tmp")) << link;
    }
    EXPECT_FALSE(c.exists("vol/real.key.tmp"));
  }
}

TEST(KeyFiles, PasswordChangeRefusesAKeyPathThatIsNoRegularFile) {
  // A key text that comes out of a pipe could be read, but the pipe must not
  // be replaced by a file.
  PrivateKey key = newKey();
  Case c;
  ASSERT_EQ(::mkfifo(c.path("sec.key").c_str(), 0644), 0);
  c.write("feed.key", plainText(key), 0600);
  RunOptions o;
  o.program = "/bin/sh";
  RunResult r = c.run({"-c",
                       "cat feed.key > sec.key & "
                       "\"$0\" -C -W -s sec.key; rc=$?; kill $! 2>/dev/null; exit $rc",
                       QUORVANE_BINARY},
                      o);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: sec.key is not a regular file\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(kindAt(c.path("sec.key")), 'p');
  EXPECT_EQ(kindAt(c.path("sec.key.tmp")), '-');
}

TEST(KeyFiles, GenerateWithoutForceTakesAnythingAtTheSecretKeyPathForAFile) {
  for (Plant what : kEveryPlant) {
    if (what == Plant::LinkToKey) continue;  // there is no key yet to link to
    SCOPED_TRACE(name(what));
    Case c;
    Planted planted(c, "sec.key", what, "sec.key");
    RunResult r = c.run({"-G", "-W", "-s", "sec.key", "-p", "key.pub"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, existsError("sec.key"));
    EXPECT_FALSE(c.exists("key.pub"));
    planted.expectOthersUntouched();
    EXPECT_EQ(kindAt(c.path("sec.key")), planted.kind());
  }
}

TEST(KeyFiles, GenerateWithForceReplacesOnlyRegularFiles) {
  for (Plant what : kEveryPlant) {
    if (what == Plant::LinkToKey) continue;
    SCOPED_TRACE(name(what));
    Case c;
    Planted planted(c, "sec.key", what, "sec.key");
    RunResult r = c.run({"-G", "-W", "-f", "-s", "sec.key", "-p", "key.pub"});
    if (!replaceable(what)) {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "Error: sec.key is not a regular file\n");
      EXPECT_FALSE(c.exists("key.pub"));
      planted.expectOthersUntouched();
      continue;
    }
    ASSERT_EQ(r.status, 0) << r;
    // The new key is a new file: a link to a key file still leads to it, and
    // what a holder of the old file or another name of it sees is unchanged.
    const std::string written = what == Plant::LinkToOther ? kVictim : "sec.key";
    EXPECT_EQ(kindAt(c.path("sec.key")), what == Plant::LinkToOther ? 'l' : 'f');
    PrivateKey key = parsePlain(contents(c, written));
    EXPECT_EQ(c.read("key.pub"), publicText(key));
    EXPECT_EQ(c.mode(written), 0600u);
    EXPECT_FALSE(c.exists(written + ".tmp"));
    if (what != Plant::LinkToOther) {
      EXPECT_EQ(c.read(kVictim), "victim");
    }
    EXPECT_FALSE(c.exists(kMissing));
    EXPECT_EQ(planted.held(), planted.heldBefore());
  }
}

TEST(KeyFiles, GenerateRefusesTheSameFileForBothKeys) {
  struct Case_ {
    const char* name;
    std::vector<std::string> files;                          // made beforehand
    std::vector<std::pair<std::string, std::string>> links;  // symbolic: link, target
    std::vector<std::string> args;
    bool secretWritten;  // refused only after the secret key was written
  } cases[] = {
      // Without -W and with nothing on standard input a password read would
      // fail differently, so these are refused before it.
      {"same path", {}, {}, {"-G", "-s", "k", "-p", "k"}, false},
      {"same path, spelt differently", {}, {}, {"-G", "-s", "./k", "-p", "sub/../k"}, false},
      {"absolute and relative", {}, {}, {"-G", "-s", "ABS/k", "-p", "k"}, false},
      {"existing file, forced", {"k"}, {}, {"-G", "-f", "-s", "k", "-p", "k"}, false},
      {"link to the other, forced", {"k"}, {{"l", "k"}}, {"-G", "-f", "-s", "l", "-p", "k"}, false},
      // The link leads to the secret key only once that is written; the
      // public key must not then overwrite it.
      {"public path a link to where the secret key goes",
       {},
       {{"l", "k"}},
       {"-G", "-W", "-s", "k", "-p", "l"},
       true},
  };
  for (const Case_& k : cases) {
    SCOPED_TRACE(k.name);
    Case c;
    for (const auto& f : k.files) c.write(f, "old", 0600);
    for (const auto& [link, target] : k.links) {
      ASSERT_EQ(::symlink(target.c_str(), c.path(link).c_str()), 0);
    }
    std::vector<std::string> args = k.args;
    for (auto& a : args) {
      if (a.starts_with("ABS/")) a = c.path(a.substr(4));
    }
    RunResult r = c.run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: the secret key and the public key must be different files\n");
    if (k.secretWritten) {
      parsePlain(contents(c, "k"));  // whole, not overwritten by the public key
    } else if (k.files.empty()) {
      EXPECT_FALSE(c.exists("k"));
    } else {
      EXPECT_EQ(contents(c, "k"), "old");
    }
  }
}

}  // namespace
}  // namespace quorvane::e2e
