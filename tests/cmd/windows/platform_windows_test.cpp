// The program's Windows side on its own system: error texts and kinds, the
// home directory from USERPROFILE, files with names outside ASCII and bytes
// that a text mode would change, the key replacement, and the console keys.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console.hpp"
#include "system.hpp"
#include "platform/console.hpp"
#include "platform/env.hpp"

namespace quorvane::cmd {
namespace {

namespace fs = std::filesystem;

// The system's own text for err, taken here without the program's code.
std::string formatMessage(DWORD err) {
  wchar_t buffer[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             err, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 512, nullptr);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
  char out[2048];
  const int len = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out,
                                        sizeof out, nullptr, nullptr);
  return std::string(out, static_cast<std::size_t>(len > 0 ? len : 0));
}

std::string u8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path fromU8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int i = 0; i < 100 && dir_.empty(); ++i) {
      const fs::path dir = fs::temp_directory_path() / ("quorvane-win-" + std::to_string(random()));
      if (fs::create_directory(dir)) dir_ = u8(dir);
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(fromU8(dir_)); }
  std::string at(const std::string& name) const { return joinPath(dir_, name); }

  std::string dir_;
};

TEST(WindowsErrors, TextsAreTheSystemsInTheOpPathForm) {
  for (DWORD err : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_PATH_NOT_FOUND},
                    DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_FILE_EXISTS}}) {
    SCOPED_TRACE(err);
    const std::string text = pathError("open", "C:\\x\\grüße.txt", static_cast<int>(err)).text();
    const std::string system = formatMessage(err);
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(text, "open C:\\x\\grüße.txt: " + system);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "one line";
  }
}

TEST(WindowsErrors, KindsOfFailure) {
  struct Case {
    DWORD err;
    bool notFound, exists, unusable;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, true, false, true},  {ERROR_PATH_NOT_FOUND, true, false, true},
      {ERROR_FILE_EXISTS, false, true, false},    {ERROR_ALREADY_EXISTS, false, true, false},
      {ERROR_DISK_FULL, false, false, true},      {ERROR_HANDLE_DISK_FULL, false, false, true},
      {ERROR_ACCESS_DENIED, false, false, true},  {ERROR_WRITE_PROTECT, false, false, true},
      {ERROR_SHARING_VIOLATION, false, false, false}, {ERROR_INVALID_NAME, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Error e = pathError("open", "f", static_cast<int>(c.err));
    EXPECT_EQ(isNotFound(e), c.notFound);
    EXPECT_EQ(isAlreadyExists(e), c.exists);
    EXPECT_EQ(isUnusablePlace(e), c.unusable);
  }
}

// Sets or removes USERPROFILE in this process for the test's duration.
class ProfileScope {
 public:
  explicit ProfileScope(const wchar_t* value) {
    wchar_t buffer[1024];
    const DWORD n = ::GetEnvironmentVariableW(L"USERPROFILE", buffer, 1024);
    if (n > 0 && n < 1024) saved_ = std::wstring(buffer, n);
    ::SetEnvironmentVariableW(L"USERPROFILE", value);
  }
  ~ProfileScope() { ::SetEnvironmentVariableW(L"USERPROFILE", saved_ ? saved_->c_str() : nullptr); }

 private:
  std::optional<std::wstring> saved_;
};

TEST(WindowsHome, UserProfileAndTheDefaultKeyPath) {
  struct Case {
    const wchar_t* value;
    const char* home;     // nullptr: the lookup fails
    const char* keyPath;  // the default -s
  };
  const Case cases[] = {
      {L"C:\\Users\\me", "C:\\Users\\me", "C:\\Users\\me\\.quorvane\\quorvane.key"},
      {L"C:/Users/me/", "C:/Users/me/", "C:\\Users\\me\\.quorvane\\quorvane.key"},
      {L"C:\\Users\\J\u00fcrgen", "C:\\Users\\Jürgen", "C:\\Users\\Jürgen\\.quorvane\\quorvane.key"},
      {L"\\\\host\\share\\me", "\\\\host\\share\\me", "\\\\host\\share\\me\\.quorvane\\quorvane.key"},
      {L"", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ProfileScope scope(c.value);
    Result<std::string> home = homedir();
    if (c.home == nullptr) {
      ASSERT_FALSE(home.ok());
      EXPECT_EQ(home.error().text(), "%userprofile% is not defined");
      continue;
    }
    ASSERT_TRUE(home.ok()) << home.error().text();
    EXPECT_EQ(home.value(), c.home);
    EXPECT_EQ(joinPath(home.value(), ".quorvane/quorvane.key"), c.keyPath);
  }
}

TEST(WindowsNames, BaseNameTakesBothSeparatorsAndADrive) {
  EXPECT_EQ(baseName("C:file.txt"), "file.txt");
  EXPECT_EQ(baseName("C:\\dir/sub\\file.txt"), "file.txt");
  EXPECT_EQ(baseName("dir/日本.txt"), "日本.txt");
}

TEST_F(WindowsFiles, NamesOutsideAsciiAndBytesAsTheyAre) {
  // CR, LF, CR LF, a lone CR at the end and Ctrl-Z, which a text mode changes or stops at.
  const std::string data = std::string("a\r\nb\nc\rd\x1a" "e\r", 11);
  for (const char* name : {"grüße.txt", "日本.txt", "plain.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = at(name);
    ASSERT_TRUE(createFile(path, data, 0600).ok());
    EXPECT_TRUE(fs::is_regular_file(fromU8(path))) << "the name on disk is the UTF-8 one";
    Result<std::string> back = readFile(path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back.value(), data);
    Result<EntryKind> kind = entryKind(path);
    ASSERT_TRUE(kind.ok());
    EXPECT_EQ(*kind, EntryKind::Regular);
    EXPECT_EQ(fs::file_size(fromU8(path)), data.size());
  }
}

TEST_F(WindowsFiles, CreateNewRefusesWhatStandsThere) {
  const std::string path = at("sec.key");
  ASSERT_TRUE(createFile(path, "first", 0600).ok());
  Status again = createFile(path, "second", 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(isAlreadyExists(again.error()));
  EXPECT_EQ(again.error().text(), "open " + path + ": " + formatMessage(ERROR_FILE_EXISTS));
  EXPECT_EQ(readFile(path).value(), "first");
  // Over a directory too; and nothing is made in a missing directory.
  Status dir = createFile(dir_, "x", 0600);
  ASSERT_FALSE(dir.ok());
  Status missing = createFile(at("none\\sec.key"), "x", 0600);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(isNotFound(missing.error())) << missing.error().text();
}

TEST_F(WindowsFiles, ReplaceFileSwapsInAWholeNewFile) {
  const std::string path = at("sec.key");
  const std::string tmp = path + ".tmp";
  ASSERT_TRUE(createFile(path, "old key", 0600).ok());
  // A leftover temporary file goes first; the new key never lands in it.
  ASSERT_TRUE(createFile(tmp, "planted", 0600).ok());
  ASSERT_TRUE(replaceFile(path, "new key\r\n", 0600).ok());
  EXPECT_EQ(readFile(path).value(), "new key\r\n");
  EXPECT_FALSE(fs::exists(fromU8(tmp)));
  // A reader holding the key open may stop the rename (wine and older
  // Windows refuse to replace an open file); the key is then still whole.
  Result<File> reader = openFile(path, OpenMode::Read);
  ASSERT_TRUE(reader.ok());
  Status held = replaceFile(path, "newer key", 0600);
  if (held.ok()) {
    EXPECT_EQ(readFile(path).value(), "newer key");
  } else {
    EXPECT_EQ(held.error().text().rfind("rename " + tmp + " " + path + ": ", 0), 0u)
        << held.error().text();
    EXPECT_EQ(readFile(path).value(), "new key\r\n");
  }
  reader->close();
  ASSERT_TRUE(replaceFile(path, "newer key", 0600).ok());
  EXPECT_EQ(readFile(path).value(), "newer key");
  // A directory at the temporary path is not ours to remove.
  ASSERT_TRUE(makeDirectory(tmp, 0700).ok());
  Status blocked = replaceFile(path, "x", 0600);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().text(), tmp + " is not a regular file");
  EXPECT_EQ(readFile(path).value(), "newer key");
}

// The names in the test's directory, to show what a write left behind.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fromU8(dir))) names.push_back(u8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(WindowsFiles, WriteFileSwapsInANewFileOrWritesInPlace) {
  const std::string sig = at("msg.sig");
  ASSERT_TRUE(writeFile(sig, "first", 0644).ok());
  ASSERT_TRUE(writeFile(sig, "second", 0644).ok());
  EXPECT_EQ(readFile(sig).value(), "second");
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"msg.sig"});
  // A reader that holds the file keeps it from being renamed over: then it
  // is written in place, or, where that is refused too, left as it was.
  {
    Result<File> reader = openFile(sig, OpenMode::Read);
    ASSERT_TRUE(reader.ok());
    Status held = writeFile(sig, "third", 0644);
    EXPECT_EQ(readFile(sig).value(), held.ok() ? "third" : "second");
  }
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"msg.sig"});
  // A device name is no file to replace.
  ASSERT_TRUE(writeFile(at("NUL"), "gone", 0644).ok());
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"msg.sig"});
}

TEST_F(WindowsFiles, OneChangeOfAKeyAtATime) {
  const std::string key = at("sec.key");
  ASSERT_TRUE(createFile(key, "old key", 0600).ok());
  const std::string busy = "sec.key is being changed by another quorvane process";
  {
    Result<File> first = lockForChange(key, "sec.key");
    ASSERT_TRUE(first.ok()) << first.error().text();
    Result<File> second = lockForChange(key, "sec.key");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), busy);
    // Readers are not held up, and the change goes through.
    EXPECT_EQ(readFile(key).value(), "old key");
    EXPECT_EQ(readAll(*first, key).value(), "old key");
    ASSERT_TRUE(replaceFile(key, "new key", 0600, &first.value()).ok());
  }
  EXPECT_EQ(readFile(key).value(), "new key");
  EXPECT_TRUE(lockForChange(key, "sec.key").ok());
}

TEST_F(WindowsFiles, RenameReportsBothPaths) {
  const std::string from = at("a.txt");
  const std::string to = at("b.txt");
  Status missing = renameEntry(from, to);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "rename " + from + " " + to + ": " + formatMessage(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(writeFile(from, "A", 0644).ok());
  ASSERT_TRUE(writeFile(to, "B", 0644).ok());
  ASSERT_TRUE(renameEntry(from, to).ok());
  EXPECT_EQ(readFile(to).value(), "A");
  EXPECT_FALSE(fs::exists(fromU8(from)));
}

TEST_F(WindowsFiles, QueriesOfPathsAndHandles) {
  const std::string file = at("f.txt");
  ASSERT_TRUE(writeFile(file, "12345", 0644).ok());

  Result<EntryKind> kind = entryKind(at("none"));
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(*kind, EntryKind::Missing);
  kind = entryKind(at("none\\deeper"));
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(*kind, EntryKind::Missing);
  kind = entryKind(dir_);
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(*kind, EntryKind::Directory);

  StatResult st = statPath(file);
  EXPECT_TRUE(st.exists);
  st = statPath(at("none\\f.txt"));
  EXPECT_FALSE(st.exists);
  EXPECT_TRUE(st.notFound);
  ASSERT_TRUE(st.error);
  EXPECT_EQ(st.error->text().rfind("stat " + at("none\\f.txt") + ": ", 0), 0u);

  EXPECT_TRUE(isDirectoryPath(dir_));
  EXPECT_FALSE(isDirectoryPath(file));

  // Two spellings of one file are one file.
  std::string slashed = file;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  EXPECT_TRUE(sameFile(file, slashed));
  EXPECT_FALSE(sameFile(file, at("g.txt")));

  // So are other letter cases and the short name, found by the file's
  // identity; a file not there yet is found by its name without case.
  std::string upper = file;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  EXPECT_TRUE(sameFile(file, upper)) << upper;
  EXPECT_TRUE(sameFile(at("new file.txt"), at("NEW File.TXT")));
  EXPECT_FALSE(sameFile(at("new file.txt"), at("new file.txt2")));
  const std::string longName = at("a rather long file name.text");
  ASSERT_TRUE(writeFile(longName, "x", 0644).ok());
  wchar_t shortName[MAX_PATH];
  const DWORD n = ::GetShortPathNameW(fromU8(longName).c_str(), shortName, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    const std::string shortU8 = u8(fs::path(std::wstring(shortName, n)));
    if (baseName(shortU8) != baseName(longName)) {
      EXPECT_TRUE(sameFile(longName, shortU8)) << shortU8;
    }
  }

  // The resolved path is absolute and in the usual form, not the long-path one.
  Result<std::string> real = resolvePath(slashed);
  ASSERT_TRUE(real.ok()) << real.error().text();
  EXPECT_NE(real->rfind("\\\\?\\", 0), 0u) << *real;
  EXPECT_TRUE(fs::equivalent(fromU8(*real), fromU8(file))) << *real;

  Result<File> open = openFile(file, OpenMode::Read);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(regularSize(*open), std::optional<std::uint64_t>(5));
  EXPECT_FALSE(isDirectory(*open));
  EXPECT_EQ(fileId(*open), pathId(file, true));
  Result<File> dir = openFile(dir_, OpenMode::Read);
  ASSERT_TRUE(dir.ok()) << "a directory opens, so that the caller can say what it is";
  EXPECT_TRUE(isDirectory(*dir));
  EXPECT_FALSE(regularSize(*dir));
}

TEST_F(WindowsFiles, MkdirsMakesEveryMissingParent) {
  const std::string deep = at("a/b\\c");
  mkdirs(deep);
  EXPECT_TRUE(isDirectoryPath(deep));
  mkdirs(deep);  // what exists is accepted
  EXPECT_TRUE(isDirectoryPath(deep));
}

// An anonymous pipe; the ends close themselves.
struct Pipe {
  Pipe() {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (::CreatePipe(&r, &w, nullptr, 0)) {
      read = File(r);
      write = File(w);
    }
  }
  void put(const std::string& bytes) {
    ASSERT_TRUE(writeSome(write, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size()),
                          "pipe")
                    .ok());
  }
  File read;
  File write;
};

TEST(WindowsPipes, EndOfAPipeIsTheEndOfInputAndNoConsole) {
  Pipe pipe;
  ASSERT_TRUE(pipe.read.valid());
  EXPECT_FALSE(isTerm(pipe.read));
  pipe.put("pw\r\n");
  pipe.write.close();
  std::uint8_t buffer[16];
  Result<std::size_t> n = readSome(pipe.read, buffer, stdinName);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), *n), "pw\r\n");
  n = readSome(pipe.read, buffer, stdinName);
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(*n, 0u);
}

TEST(WindowsPipes, KeysOfTheConsoleReader) {
  Pipe pipe;
  ASSERT_TRUE(pipe.read.valid());
  pipe.put(std::string("a\x08\x0a\x0d\x7f", 5));
  pipe.write.close();
  const Key want[] = {Key::Byte, Key::Erase, Key::Ignore, Key::Enter, Key::Byte, Key::End};
  for (Key w : want) {
    std::uint8_t byte = 0;
    Result<Key> key = readKey(pipe.read, byte);
    ASSERT_TRUE(key.ok()) << key.error().text();
    EXPECT_EQ(static_cast<int>(*key), static_cast<int>(w));
  }
}

TEST(WindowsPipes, ConsoleModeLeavesWhatIsNoConsoleAlone) {
  Pipe pipe;
  ASSERT_TRUE(pipe.read.valid());
  { ConsoleMode mode(pipe.read); }
  pipe.put("x\n");
  std::uint8_t byte = 0;
  Result<Key> key = readKey(pipe.read, byte);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, Key::Byte);
  EXPECT_EQ(byte, 'x');
}

TEST(WindowsProcess, NoErrorDialogOrReportAndBinaryStreams) {
  // The streams start in text mode here: the test program has not set them.
  (void)_setmode(_fileno(stdout), _O_TEXT);
  ASSERT_TRUE(disableCoreDumps().ok());
  const UINT mode = ::GetErrorMode();
  EXPECT_NE(mode & SEM_NOGPFAULTERRORBOX, 0u);
  EXPECT_NE(mode & SEM_FAILCRITICALERRORS, 0u);
  for (FILE* stream : {stdin, stdout, stderr}) {
    // _setmode answers with the mode the stream had.
    EXPECT_EQ(_setmode(_fileno(stream), _O_BINARY), _O_BINARY);
  }
}

}  // namespace
}  // namespace quorvane::cmd
