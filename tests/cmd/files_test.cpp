// File operations of the program: whole-file reads and writes with their
// permission bits, renames and status queries, and the texts of their errors.
#include "console.hpp"
#include "system.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "fatal.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {
namespace {

namespace fs = std::filesystem;

// Gives a test its own directory and a umask of 022, and takes both back afterwards. The static
// helpers use streams, chmod and stat directly, so the checks do not lean on the functions being
// tested.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it picks over the X's, so it needs a writable, NUL-terminated
    // buffer; dir_ takes the finished name only after the call worked.
    std::string tmpl = (fs::temp_directory_path() / "quorvane-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Fixed, so the bits of new files are known whatever the caller's umask.
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask_);
    // Links in the directory are removed as links and not followed, so tests may leave them
    // behind.
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // The stream ends with its statement, so the bytes are written and the file closed before chmod.
  // Setting the bits by chmod keeps them exact, as the umask applies only when a file is made.
  static void put(const std::string& p, const std::string& data, unsigned mode) {
    { std::ofstream(p, std::ios::binary) << data; }
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
  // Gives an empty string for a missing or unreadable file as well as for an empty one, so a test
  // that cares about the difference has to check existence or size itself.
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Follows links, so the bits are those of the file a link leads to. The mask 07777 drops the
  // file type and keeps the set-id and sticky bits besides the permissions. If stat fails, the
  // test is marked failed and 0 comes back.
  static unsigned modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  std::string dir_;
  mode_t oldMask_ = 0;
};

// The mode handed to writeFile counts just for a file it makes: 0600 over an old 0644 leaves 0644,
// while the same 0600 on a free path gives 0600.
TEST_F(FilesTest, WriteFileSetsBitsOfNewFilesOnly) {
  struct Case {
    const char* name;
    bool existed;
    unsigned oldMode;
    unsigned mode;
    unsigned want;
  } cases[] = {
      {"new secret", false, 0, 0600, 0600},
      {"new public", false, 0, 0644, 0644},
      {"old file keeps its bits", true, 0644, 0600, 0644},
      {"old unreadable file keeps its bits", true, 0200, 0644, 0200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path("out");
    // Without this, the file left by the case before would turn a "new" case into an existing one.
    fs::remove(p);
    // The old text is longer than "new", so a write that failed to drop the old tail would show up
    // in the comparison.
    if (c.existed) put(p, "an older and longer content that must go", c.oldMode);
    ASSERT_TRUE(writeFile(p, "new", c.mode).ok());
    EXPECT_EQ(get(p), "new");
    EXPECT_EQ(modeOf(p), c.want);
  }
}

TEST_F(FilesTest, WriteFileWritesEveryByte) {
  std::string big(3 << 20, '\0');
  // The shifted term changes the pattern every 4096 bytes: byte 0 is 0, while byte 4096 is the low
  // byte of 28672 + 1, which is 1. A block that is lost, doubled or written at the wrong place
  // therefore does not match by chance.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
  ASSERT_TRUE(writeFile(path("big"), big, 0644).ok());
  EXPECT_EQ(get(path("big")), big);
  // Four bytes longer than what is already there, so the check after it cannot pass on the earlier
  // file.
  ASSERT_TRUE(replaceFile(path("big"), big + "more", 0600).ok());
  EXPECT_EQ(get(path("big")), big + "more");
  // With no byte to write, the file must still be made.
  ASSERT_TRUE(writeFile(path("empty"), "", 0644).ok());
  EXPECT_EQ(fs::file_size(path("empty")), 0u);
}

// The error text is the failed operation, the path as the caller gave it and the system's message.
// Both cases in the table fail at open, before any byte is written.
TEST_F(FilesTest, WriteFileErrorsNameOperationAndPath) {
  fs::create_directory(path("sub"));
  struct Case {
    std::string target;
    std::string want;
  } cases[] = {
      {path("missing/key"), "open " + path("missing/key") + ": No such file or directory"},
      {path("sub"), "open " + path("sub") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    Status st = writeFile(c.target, "x", 0600);
    ASSERT_FALSE(st.ok()) << c.target;
    EXPECT_EQ(st.error().text(), c.want);
  }
  // This device opens normally and fails each write for lack of space, which reaches the write
  // error without filling a disk. Systems without it skip the check.
  if (::access("/dev/full", W_OK) == 0) {
    Status st = writeFile("/dev/full", "x", 0600);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "write /dev/full: No space left on device");
  }
}

TEST_F(FilesTest, ReadFileReturnsWholeContents) {
  std::string big(100000, 'q');
  // A result built from a C string would end here, at half its length.
  big[50000] = '\0';
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {{"empty", ""}, {"short", "ab\r\ncd"}, {"large with NUL", big}};
  // The same path serves all cases, and put truncates it. The two readers must agree byte for
  // byte, with no change to the line ending in "short".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(path("in"), c.data, 0600);
    Result<std::string> plain = readFile(path("in"));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value(), c.data);
    Result<SecretBytes> secret = readSecretFile(path("in"));
    ASSERT_TRUE(secret.ok());
    EXPECT_EQ(AsText(secret.value()), c.data);
  }
}

TEST_F(FilesTest, ReadFileOfUnknownSizeGrowsItsBuffer) {
  // A pipe reports no size, so the reader must grow as the bytes come.
  std::string data(20000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  for (bool secret : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // This write comes before there is any reader, so the data must fit in the pipe's own buffer:
    // 20000 bytes do where that holds the usual 64 KiB, and a much larger text would block here.
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    // Opening this name reaches the pipe through the ordinary path-taking functions. The write end
    // had to be closed first, or the reader would wait for more data and never see the end.
    std::string name = "/dev/fd/" + std::to_string(fds[0]);
    std::string got;
    if (secret) {
      Result<SecretBytes> r = readSecretFile(name);
      ASSERT_TRUE(r.ok()) << r.error().text();
      // Makes a string of its own, because r is gone at the end of this block while got is
      // compared after it.
      got = std::string(AsText(r.value()));
    } else {
      Result<std::string> r = readFile(name);
      ASSERT_TRUE(r.ok()) << r.error().text();
      got = r.value();
    }
    ::close(fds[0]);
    EXPECT_EQ(got, data);
  }
}

// The cap itself is still allowed: MaxTextSize bytes are read in full and one byte more is
// refused, with an error that names the path but no system call.
TEST_F(FilesTest, SecretFileReadStopsPastTheCap) {
  const std::string cap(MaxTextSize, 'k');
  const std::string over = cap + "k";
  for (const std::string& data : {cap, over}) {
    put(path("key"), data, 0600);
    Result<SecretBytes> r = readSecretFile(path("key"));
    if (data.size() == MaxTextSize) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->size(), MaxTextSize);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), path("key") + " is too large");
    }
  }
}

TEST_F(FilesTest, SecretFileReadFromAnEndlessStreamStops) {
  // A pipe that would go on for 4 MiB: the read must give up soon after the
  // cap instead of taking it all. The writer stops once the pipe is drained.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The writer needs its own thread, since 64 blocks of 65536 bytes do not fit in a pipe and the
  // write would block the thread that has to read.
  std::thread writer([fd = fds[1]] {
    const std::string block(65536, 'z');
    for (int i = 0; i < 64; ++i) {
      if (::write(fd, block.data(), block.size()) < 0) break;
    }
    ::close(fd);
  });
  const std::string name = "/dev/fd/" + std::to_string(fds[0]);
  Result<SecretBytes> r = readSecretFile(name);
  // Whatever the reader left behind: at least all but the cap and a pipe's
  // worth, which shows it did not read on to the end.
  std::size_t rest = 0;
  char buf[65536];
  // Draining to the end releases a writer blocked on a full pipe; without it the join below would
  // wait forever. The descriptor fds[0] stays open until then, so the writer is not hit by a
  // broken pipe when readSecretFile closes its own.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) rest += static_cast<std::size_t>(n);
  writer.join();
  ::close(fds[0]);
  // The fatal checks wait until the writer is joined: one that returned earlier would destroy a
  // running thread object, which ends the whole process.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), name + " is too large");
  // Of 4194304 bytes written, the reader may have taken the cap plus two blocks of 65536, so at
  // least 4063232 less MaxTextSize must be left over.
  EXPECT_GE(rest, 64 * 65536 - MaxTextSize - 2 * 65536);
}

// A handler that returns, installed without SA_RESTART, as a caller of the
// library may have one: a wait it interrupts fails with EINTR.
extern "C" void ignoreInterrupt(int /*sig*/) {}

// Sends SIGUSR2 to the thread that made it every few milliseconds, its
// handler one that returns, until it goes.
class Interrupter {
 public:
  Interrupter() : target_(::pthread_self()) {
    struct sigaction sa {};
    sa.sa_handler = ignoreInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
    ::sigaction(SIGUSR2, &sa, &previous_);
    ticker_ = std::thread([this] {
      while (!done_) {
        ::pthread_kill(target_, SIGUSR2);
        ::usleep(2000);
      }
    });
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;
  ~Interrupter() {
    done_ = true;
    ticker_.join();
    ::sigaction(SIGUSR2, &previous_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction previous_ {};
  std::atomic<bool> done_{false};
  std::thread ticker_;
};

TEST_F(FilesTest, WaitsInterruptedBySignalsGoOn) {
  // A named pipe keeps each call waiting: the open for the other end, the
  // read for bytes, the write for room. Every wait is cut short by signals.
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big(1 << 20, 'w');
  std::string taken;
  {
    const Interrupter signals;
    std::thread writer([&] {
      ::usleep(50000);
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      ::usleep(50000);
      EXPECT_EQ(::write(fd, "one ", 4), 4);
      ::usleep(50000);
      EXPECT_EQ(::write(fd, "two", 3), 3);
      ::close(fd);
    });
    Result<File> in = openFile(fifo, OpenMode::Read);
    // Should the open fail, the writer still waits for a reader.
    const int release = in ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    Result<std::string> got = in ? readAll(*in, fifo) : Result<std::string>(in.error());
    if (in) in->close();  // or the write below would find a reader at once
    writer.join();
    if (release >= 0) ::close(release);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, "one two");

    std::thread reader([&] {
      ::usleep(50000);
      const int fd = ::open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      ::usleep(50000);  // the pipe fills meanwhile, and the write waits for room
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        taken.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    });
    Result<File> out = openFile(fifo, OpenMode::Overwrite);
    const int unblock = out ? -1 : ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    Status st = out ? writeAll(*out, fifo, big) : Status(out.error());
    if (out) out->close();
    if (unblock >= 0) ::close(unblock);
    reader.join();
    ASSERT_TRUE(st.ok()) << st.error().text();
  }
  EXPECT_EQ(taken.size(), big.size());
}

TEST_F(FilesTest, OpenModesRefuseWhatTheyMust) {
  put(path("file"), "old", 0644);
  fs::create_symlink(path("file"), path("link"));
  fs::create_symlink(path("made"), path("dangling"));
  struct Case {
    const char* name;
    OpenMode mode;
    std::string target;
    std::string error;  // "" where the open succeeds
  } cases[] = {
      // A new file is only ever one this process made: nothing that stands
      // there, link or file, is opened.
      {"new over a file", OpenMode::CreateNew, path("file"),
       "open " + path("file") + ": File exists"},
      {"new over a link", OpenMode::CreateNew, path("link"),
       "open " + path("link") + ": File exists"},
      {"new over a dangling link", OpenMode::CreateNew, path("dangling"),
       "open " + path("dangling") + ": File exists"},
      {"new", OpenMode::CreateNew, path("fresh"), ""},
      // Written in place, a link there is not followed.
      {"over a link", OpenMode::Overwrite, path("link"),
       "open " + path("link") + ": Too many levels of symbolic links"},
      {"over a file", OpenMode::Overwrite, path("file"), ""},
      {"read", OpenMode::Read, path("file"), ""},
      {"to lock", OpenMode::ReadToLock, path("file"), ""},
      {"truncated", OpenMode::WriteTruncate, path("other"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<File> file = openFile(c.target, c.mode, 0600);
    EXPECT_EQ(file ? "" : std::string(file.error().text()), c.error);
    // Nothing opened here reaches a process the program starts.
    if (file) {
      EXPECT_NE(::fcntl(file->native(), F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(get(path("file")), "old");
    EXPECT_FALSE(fs::exists(path("made")));
  }
}

// A directory can be opened for reading and fails at the first read, so its error says "read"
// here, where the writing test gets "open" for the same directory.
TEST_F(FilesTest, ReadFileErrorsNameOperationAndPath) {
  fs::create_directory(path("sub"));
  struct Case {
    std::string target;
    std::string want;
  } cases[] = {
      {path("none"), "open " + path("none") + ": No such file or directory"},
      {path("sub"), "read " + path("sub") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    Result<std::string> plain = readFile(c.target);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().text(), c.want);
    Result<SecretBytes> secret = readSecretFile(c.target);
    ASSERT_FALSE(secret.ok());
    EXPECT_EQ(secret.error().text(), c.want);
  }
}

TEST_F(FilesTest, RenameReplacesTargetAndReportsBothPaths) {
  put(path("key.tmp"), "new key", 0600);
  put(path("key"), "old key", 0644);
  ASSERT_TRUE(renameFile(path("key.tmp"), path("key")).ok());
  EXPECT_EQ(get(path("key")), "new key");
  // The bits are those of the temporary file, not the 0644 of the old key: the file itself moved,
  // and its contents were not copied into the target.
  EXPECT_EQ(modeOf(path("key")), 0600u);
  EXPECT_FALSE(fs::exists(path("key.tmp")));

  // The source is gone after the first rename, so this one must fail and leave the target as it
  // is.
  Status st = renameFile(path("key.tmp"), path("key"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(),
            "rename " + path("key.tmp") + " " + path("key") + ": No such file or directory");
  EXPECT_EQ(get(path("key")), "new key");
}

// What can stand at a path before a file is written there.
enum class Standing { Nothing, File, LinkToVictim, DanglingLink, Fifo, Directory };

struct StandingCase {
  const char* name;
  Standing what;
};

// Holds one row for each value of Standing and is run by three tests below. A new value needs a
// row here and a case in stand, and the tests' conditions must say which outcome it belongs to.
const StandingCase kStanding[] = {
    {"nothing", Standing::Nothing},
    {"regular file", Standing::File},
    {"link to another file", Standing::LinkToVictim},
    {"dangling link", Standing::DanglingLink},
    {"named pipe", Standing::Fifo},
    {"directory", Standing::Directory},
};

// A fixture directory holding only "victim", which links may lead to.
void empty(const std::string& dir) {
  // Removes the directory along with whatever the last case left in it, then makes it again under
  // the same name, so dir_ stays valid.
  fs::remove_all(dir);
  fs::create_directory(dir);
  std::ofstream(dir + "/victim", std::ios::binary) << "victim";
  fs::permissions(dir + "/victim", fs::perms(0644));
}

// Puts what at path; a regular file holds data, links lead to the fixture
// directory's "victim" or to its "made", which does not exist.
void stand(const std::string& path, Standing what, const std::string& data) {
  // Links are given absolute targets in the directory that holds path. For LinkToVictim to lead
  // anywhere, empty must have run on that directory before.
  const std::string dir = fs::path(path).parent_path().string();
  switch (what) {
    case Standing::Nothing:
      break;
    case Standing::File:
      std::ofstream(path, std::ios::binary) << data;
      fs::permissions(path, fs::perms(0644));
      break;
    case Standing::LinkToVictim:
      fs::create_symlink(dir + "/victim", path);
      break;
    case Standing::DanglingLink:
      fs::create_symlink(dir + "/made", path);
      break;
    case Standing::Fifo:
      // The bits pass through the umask here, unlike those set below: 0644 under the fixture's 022
      // stays 0644. Tests that tighten the umask do so after this call.
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Standing::Directory:
      fs::create_directory(path);
      fs::permissions(path, fs::perms(0755));
      break;
  }
}

// replaceFile builds the new content at the key's name plus ".tmp". A stale file or link there is
// cleared away, while a pipe or directory makes the call fail with the key unchanged.
TEST_F(FilesTest, ReplaceFileMakesItsTemporaryFileAfresh) {
  for (const StandingCase& c : kStanding) {
    SCOPED_TRACE(c.name);
    const std::string key = path("key"), tmp = key + ".tmp";
    empty(dir_);
    put(key, "old key", 0600);
    stand(tmp, c.what, "stale");
    // The bits come out exact whatever the umask takes away.
    const mode_t mask = ::umask(077);
    // Under the umask 077 a file opened with 0640 would come out as 0600, so finding 0640 below
    // shows that the bits are set apart from the open.
    Status st = replaceFile(key, "new key", 0640);
    ::umask(mask);
    // Had the write gone through a link at the temporary name, the new key would now stand in
    // "victim" or in a fresh "made".
    EXPECT_EQ(get(path("victim")), "victim");
    EXPECT_FALSE(fs::exists(path("made")));
    if (c.what == Standing::Fifo || c.what == Standing::Directory) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text(), tmp + " is not a regular file");
      EXPECT_EQ(get(key), "old key");
      // The refused entry must also survive, with its type and its bits.
      EXPECT_EQ(fs::symlink_status(tmp).type(),
                c.what == Standing::Fifo ? fs::file_type::fifo : fs::file_type::directory);
      EXPECT_EQ(modeOf(tmp), c.what == Standing::Fifo ? 0644u : 0755u);
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(get(key), "new key");
    EXPECT_EQ(modeOf(key), 0640u);
    // Asks about the entry itself, because a plain exists follows links and would miss a dangling
    // one left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
  }
}

// Here the varied entry stands at the key's own path instead of the temporary one.
TEST_F(FilesTest, ReplaceFileReplacesOnlyRegularFilesAndLinks) {
  for (const StandingCase& c : kStanding) {
    SCOPED_TRACE(c.name);
    const std::string key = path("key");
    empty(dir_);
    stand(key, c.what, "old key");
    Status st = replaceFile(key, "new key", 0600);
    // A link is replaced itself: what it led to stays as it was.
    EXPECT_EQ(get(path("victim")), "victim");
    EXPECT_FALSE(fs::exists(path("made")));
    if (c.what == Standing::Fifo || c.what == Standing::Directory) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text(), key + " is not a regular file");
      EXPECT_EQ(modeOf(key), c.what == Standing::Fifo ? 0644u : 0755u);
      // A refusal leaves no temporary file next to the key.
      EXPECT_FALSE(fs::exists(key + ".tmp"));
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(key)));
    EXPECT_EQ(get(key), "new key");
    // The old regular file had 0644: replaceFile gives the result the mode it is passed, where
    // writeFile keeps the old bits.
    EXPECT_EQ(modeOf(key), 0600u);
  }
}

// Anything at the path makes createFile fail with the same error, even a link that leads nowhere,
// which must not be followed to make "made".
TEST_F(FilesTest, CreateFileMakesOnlyNewFiles) {
  for (const StandingCase& c : kStanding) {
    SCOPED_TRACE(c.name);
    const std::string key = path("key");
    empty(dir_);
    stand(key, c.what, "old key");
    const mode_t mask = ::umask(077);
    Status st = createFile(key, "new key", 0640);
    ::umask(mask);
    EXPECT_EQ(get(path("victim")), "victim");
    EXPECT_FALSE(fs::exists(path("made")));
    if (c.what != Standing::Nothing) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text(), "open " + key + ": File exists");
      // Contents are compared for the regular file alone; reading the named pipe with get would
      // block, as nobody writes to it.
      if (c.what == Standing::File) {
        EXPECT_EQ(get(key), "old key");
        EXPECT_EQ(modeOf(key), 0644u);
      }
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(get(key), "new key");
    EXPECT_EQ(modeOf(key), 0640u);
  }
}

// The names in dir, to show what a write left behind.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  // A set makes the comparison independent of the order the directory lists its entries in. Links
  // appear under their own names.
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// While it lives, a write past limit bytes fails with "File too large" (the
// signal that would end the process is ignored), as a full disk fails one.
class FileSizeLimit {
 public:
  // Lowers the soft limit and leaves the hard one, so the destructor can raise it again without
  // privileges. Limit and signal handling belong to the whole process, so the object should live
  // just around the write under test.
  explicit FileSizeLimit(rlim_t limit) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    rlimit lower = old_;
    lower.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  // A copy would restore the old limit and handler a second time, possibly while the other object
  // still needs them changed.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

TEST_F(FilesTest, WriteFileSwapsInANewFileOrLeavesTheOld) {
  const std::string real = path("real.sig"), link = path("link.sig");
  put(real, "old signature", 0640);
  // The target is relative and is looked up from the link's own directory, not from the current
  // one.
  fs::create_symlink("real.sig", link);
  // Opened before the write, so it keeps hold of the old file even after another has taken its
  // name.
  File reader(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(reader.native(), 0);

  // Through the link: the link stays and leads to a new file with the old
  // file's bits, while a reader of the old one still reads the old bytes.
  ASSERT_TRUE(writeFile(link, "new signature", 0644).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(get(real), "new signature");
  EXPECT_EQ(modeOf(real), 0640u);
  char buf[32] = {};
  // Thirteen is the length of "old signature". An overwrite in place would show the new bytes
  // here; buf starts zeroed, so the text is terminated for the comparison below.
  EXPECT_EQ(::pread(reader.native(), buf, sizeof buf, 0), 13);
  EXPECT_EQ(std::string(buf), "old signature");
  reader.close();
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"real.sig", "link.sig"}));

  // A write that fails half way leaves the old file whole and no new one.
  {
    FileSizeLimit limit(4096);
    // The first 4096 of the 6000 bytes fit under the limit and the rest do not, so the failure
    // comes after data has already been written.
    Status st = writeFile(link, std::string(6000, 'x'), 0644);
    ASSERT_FALSE(st.ok());
    // The error names the path the caller passed, neither the file behind the link nor a temporary
    // one.
    EXPECT_EQ(st.error().text(), "write " + link + ": File too large");
  }
  EXPECT_EQ(get(real), "new signature");
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"real.sig", "link.sig"}));
}

// Another user who owns the directory swaps an entry of theirs (a file, or
// a named pipe written in place) and a link of theirs to the user's file
// back and forth while the signature is written: however the swaps fall,
// the link's target must never be written. A write that checked the link's
// owner and then looked where the path leads, or opened it, again would
// now and then find the link and follow it.
TEST_F(FilesTest, WriteFileFollowsNoLinkSwappedInAfterItsCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving entries to another user needs root";
  constexpr uid_t kNobody = 65534;
  const std::string out = path("out.sig"), swap = path("swap"), victim = path("victim");
  put(victim, "victim", 0644);
  for (const bool pipe : {false, true}) {
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(testing::Message() << (pipe ? "pipe" : "file") << ", round " << round);
      fs::remove(out);
      fs::remove(swap);
      File reader;
      if (pipe) {
        ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0);
        reader = File(::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader.native() >= 0);
      } else {
        put(out, "theirs", 0666);
      }
      fs::create_symlink(victim, swap);
      ASSERT_EQ(::lchown(out.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::lchown(swap.c_str(), kNobody, kNobody), 0);
      std::atomic<bool> stop{false};
      std::atomic<long> swaps{0};
      std::thread swapper([&] {
        while (!stop) {
          (void)::renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
          ++swaps;
        }
      });
      while (swaps < 20) std::this_thread::yield();
      (void)writeFile(out, "signature", 0644);
      stop = true;
      swapper.join();
      ASSERT_EQ(get(victim), "victim");
      ASSERT_FALSE(fs::is_symlink(victim));
    }
  }
}

TEST_F(FilesTest, WriteFileWritesInPlaceWhatIsNoRegularFile) {
  // A named pipe stays a pipe and its reader gets the bytes.
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  File reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(reader.native(), 0);
  ASSERT_TRUE(writeFile(fifo, "through the pipe", 0644).ok());
  char buf[32] = {};
  EXPECT_EQ(::read(reader.native(), buf, sizeof buf), 16);
  EXPECT_EQ(std::string(buf), "through the pipe");
  reader.close();
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  // A link that leads nowhere never makes the file it names: it is replaced
  // itself, like the link of a secret key.
  fs::create_symlink("made", path("dangling"));
  ASSERT_TRUE(writeFile(path("dangling"), "new", 0644).ok());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("dangling"))));
  EXPECT_EQ(get(path("dangling")), "new");
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"fifo", "dangling"}));
}

TEST_F(FilesTest, CreateFileShowsNoFileUntilItIsWhole) {
  const std::string key = path("key");
  {
    FileSizeLimit limit(4096);
    Status st = createFile(key, std::string(6000, 'k'), 0600);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "write " + key + ": File too large");
  }
  // Neither the key nor a partial file under another name may remain.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FilesTest, OneChangeOfAKeyAtATime) {
  const std::string key = path("key");
  put(key, "key", 0600);
  // The message uses the name given as second argument, not the path that is locked.
  const std::string busy = "shown.key is being changed by another quorvane process";
  {
    // The lock lasts as long as the File in first, so the end of this block releases it and the
    // attempt after it can succeed.
    Result<File> first = lockForChange(key, "shown.key");
    ASSERT_TRUE(first.ok()) << first.error().text();
    // Also from the same process: the lock belongs to the open file.
    Result<File> second = lockForChange(key, "shown.key");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), busy);
    // Readers are not held up.
    EXPECT_EQ(readFile(key).value(), "key");
    // The holder can read the key through the locked file itself, without opening the path again.
    Result<std::string> through = readAll(*first, key);
    EXPECT_EQ(through.value(), "key");
  }
  Result<File> again = lockForChange(key, "shown.key");
  EXPECT_TRUE(again.ok());
  Result<File> missing = lockForChange(path("none"), "none");
  ASSERT_FALSE(missing.ok());
  // A failed open reports the real path and not the display name "none".
  EXPECT_EQ(missing.error().text(), "open " + path("none") + ": No such file or directory");
}

// entryKind describes the entry itself and counts a missing one as a normal answer, while
// resolvePath follows links to the end and fails if nothing is there. So "chain" is a Link to the
// first and "file" to the second.
TEST_F(FilesTest, EntryKindDoesNotFollowLinksAndResolvePathDoes) {
  put(path("file"), "x", 0644);
  fs::create_directory(path("dir"));
  fs::create_symlink("file", path("link"));
  fs::create_symlink("link", path("chain"));
  fs::create_symlink("none", path("dangling"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  struct Case {
    std::string name;
    EntryKind kind;
    std::string real;  // empty: resolving fails with ENOENT
  } cases[] = {
      {"file", EntryKind::Regular, "file"}, {"dir", EntryKind::Directory, "dir"},
      {"link", EntryKind::Link, "file"},    {"chain", EntryKind::Link, "file"},
      {"dangling", EntryKind::Link, ""},    {"fifo", EntryKind::Other, "fifo"},
      {"none", EntryKind::Missing, ""},
  };
  // The temporary directory may itself lie behind a link, which resolvePath would resolve too, so
  // the expected paths start from the resolved directory.
  const std::string realDir = fs::canonical(dir_).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<EntryKind> kind = entryKind(path(c.name));
    ASSERT_TRUE(kind.ok()) << kind.error().text();
    EXPECT_EQ(kind.value(), c.kind);
    Result<std::string> real = resolvePath(path(c.name));
    if (c.real.empty()) {
      ASSERT_FALSE(real.ok());
      EXPECT_EQ(real.error().text(), "realpath " + path(c.name) + ": No such file or directory");
    } else {
      ASSERT_TRUE(real.ok()) << real.error().text();
      EXPECT_EQ(real.value(), realDir + "/" + c.real);
    }
  }
  // A path below a regular file is an error, not Missing: the lookup fails at "file" before it can
  // tell whether "x" exists.
  Result<EntryKind> under = entryKind(path("file/x"));
  ASSERT_FALSE(under.ok());
  EXPECT_EQ(under.error().text(), "stat " + path("file/x") + ": Not a directory");
}

// The files "a" and "b" hold the same byte, so equal contents do not make them the same file, but
// a hard or symbolic link does. Paths that do not exist yet are compared by where they would be,
// even when their directory is missing.
TEST_F(FilesTest, SameFileComparesFilesOrWhereTheyWouldBe) {
  put(path("a"), "x", 0644);
  put(path("b"), "x", 0644);
  ASSERT_EQ(::link(path("a").c_str(), path("hard").c_str()), 0);
  fs::create_symlink("a", path("soft"));
  fs::create_directory(path("sub"));
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {path("a"), path("a"), true},
      {path("a"), path("hard"), true},
      {path("soft"), path("a"), true},
      {path("a"), path("b"), false},
      {path("a"), path("new"), false},
      {path("new"), path("new"), true},
      {path("new"), dir_ + "/./sub/../new", true},
      {path("new"), path("sub/new"), false},
      {path("new"), path("other"), false},
      {path("none/new"), dir_ + "//none/new", true},
      {path("none/new"), path("none2/new"), false},
  };
  // Checked both ways round, as the answer must not depend on the order of the arguments.
  for (const Case& c : cases) {
    EXPECT_EQ(sameFile(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(sameFile(c.b, c.a), c.same) << c.b << " " << c.a;
  }

  // -S looks places up in a sorted list: the order must agree with equality,
  // or a signature over a file it reads would slip through the search.
  std::vector<std::pair<std::string, Place>> places;
  // Both sides of all 11 cases go in, which gives 22 places, repeats included, and 484 ordered
  // pairs for the loops below.
  for (const Case& c : cases) {
    places.emplace_back(c.a, placeOf(c.a));
    places.emplace_back(c.b, placeOf(c.b));
  }
  for (const auto& [a, pa] : places) {
    for (const auto& [b, pb] : places) {
      const bool before = pa < pb, after = pb < pa;
      EXPECT_FALSE(before && after) << a << " " << b;
      // Two places that neither precede each other must be equal, and equal ones must not be
      // ordered. A binary search knows just the order, so a mismatch would make it miss a place or
      // find a wrong one.
      EXPECT_EQ(!before && !after, pa == pb) << a << " " << b;
    }
  }
}

// notFound is set for a missing entry alone. For "file/key" both flags are false, so a caller must
// not take exists == false to mean that the path is free.
TEST_F(FilesTest, StatTellsAbsenceApartFromOtherFailures) {
  put(path("file"), "x", 0644);
  fs::create_directory(path("dir"));
  struct Case {
    std::string target;
    bool exists;
    bool notFound;
    std::string error;
  } cases[] = {
      {path("file"), true, false, ""},
      {path("dir"), true, false, ""},
      {path("none"), false, true, "stat " + path("none") + ": No such file or directory"},
      {path("file/key"), false, false, "stat " + path("file/key") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    StatResult st = statPath(c.target);
    EXPECT_EQ(st.exists, c.exists);
    EXPECT_EQ(st.notFound, c.notFound);
    EXPECT_EQ(st.error ? st.error->text() : "", c.error);
  }
}

// Opening a directory for reading succeeds, so a caller that wants a file has to ask isDirectory
// afterwards.
TEST_F(FilesTest, OpenReadTellsDirectoriesAndReportsMissingFiles) {
  put(path("file"), "x", 0644);
  fs::create_directory(path("dir"));
  for (auto [name, dir] : {std::pair{"file", false}, std::pair{"dir", true}}) {
    Result<File> file = openFile(path(name), OpenMode::Read);
    ASSERT_TRUE(file.ok()) << name;
    EXPECT_EQ(isDirectory(*file), dir) << name;
  }
  Result<File> file = openFile(path("none"), OpenMode::Read);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().text(), "open " + path("none") + ": No such file or directory");
}

// Runs each case in a fresh directory that is the current one, so paths stay relative.
class Mkdirs : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorvane-mkdirs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Saved before the change, so that TearDown can step out of the directory before removing it.
    previous_ = fs::current_path();
    fs::current_path(dir_);
    oldMask_ = umask(022);
  }
  void TearDown() override {
    umask(oldMask_);
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  // Gives 0 for a missing path and for anything but a directory, so one comparison with 0755
  // checks both the kind and the bits.
  static unsigned bits(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? (st.st_mode & 07777) : 0;
  }

 private:
  fs::path dir_, previous_;
  mode_t oldMask_ = 0;
};

TEST_F(Mkdirs, MakesMissingParentsAndAcceptsWhatExists) {
  mkdirs("one");
  EXPECT_EQ(bits("one"), 0755u);
  // The trailing slash must not count as one more, empty component; all three levels get the same
  // bits.
  mkdirs("a/b/c/");
  EXPECT_EQ(bits("a"), 0755u);
  EXPECT_EQ(bits("a/b"), 0755u);
  EXPECT_EQ(bits("a/b/c"), 0755u);
  mkdirs("a/b");  // exists
  std::FILE* f = std::fopen("file", "w");
  std::fclose(f);
  // Must return normally: a Fatal thrown here would fail the test.
  mkdirs("file");  // a regular file: the caller's write fails later
  EXPECT_TRUE(fs::is_regular_file("file"));
}

TEST_F(Mkdirs, SkipsTheTrivialPaths) {
  // None of these would survive being passed on: "" and "\" would fail or make a directory.
  for (const char* p : {"", ".", "/", "\\"}) mkdirs(p);
  EXPECT_TRUE(fs::is_empty("."));
  mkdirs("./");  // longer paths are never skipped; this one exists
}

TEST_F(Mkdirs, Failures) {
  std::FILE* f = std::fopen("file", "w");
  std::fclose(f);
  // mkdirs reports failure by throwing Fatal, which endOf turns into text. The message names the
  // full path asked for, in the next case too, where its parent "file/a" could not be made either.
  EXPECT_EQ(endOf([] { mkdirs("file/sub"); }), "status 1: Error: mkdir file/sub: Not a directory");
  EXPECT_EQ(endOf([] { mkdirs("file/a/b"); }), "status 1: Error: mkdir file/a/b: Not a directory");
  // A dangling link in the middle: the parent chain cannot be made.
  fs::create_symlink("nowhere", "link");
  // Following the link finds nothing, so "link" looks like a missing parent, yet making it fails
  // because the name is taken. The message therefore names "link" and not the full path.
  EXPECT_EQ(endOf([] { mkdirs("link/sub"); }), "status 1: Error: mkdir link: File exists");
}

}  // namespace
}  // namespace quorvane::cmd
