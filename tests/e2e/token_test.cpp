// Secret keys on a PKCS#11 token, end to end against SoftHSM 2: a token made
// in each case's own directory (SOFTHSM2_CONF), keys made by -G, imported
// from a file key, or made by the token's own tools; then -S, -V, -R, and
// the failures a token can give.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base64.hpp"
#include "harness.hpp"
#include "keyfiles.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/signature.hpp"
#include "signing.hpp"

namespace quorvane::e2e {
namespace {

#ifdef _WIN32

TEST(Token, WindowsRefusesATokenKeyForEveryCommand) {
  Case c;
  c.write("f.txt", "x");
  const std::string uri = "pkcs11:token=release;object=quorvane";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-G", "-s", uri}, {"-S", "-s", uri, "-m", "f.txt"}, {"-R", "-s", uri}}) {
    RunResult r = c.run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: PKCS#11 keys are not supported on Windows yet\n") << r;
  }
  EXPECT_FALSE(c.exists("quorvane.pub"));
  EXPECT_FALSE(c.exists("f.txt.quorvan"));
}

#else

constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kSoftHsmUtil = "/usr/bin/softhsm2-util";
constexpr const char* kPkcs11Tool = "/usr/bin/pkcs11-tool";
constexpr const char* kPin = "1234";

class Token : public testing::Test {
 protected:
  void SetUp() override {
#ifdef QUORVANE_EMULATED
    GTEST_SKIP() << "the helper and the token module would have to run under the emulator too";
#endif
    if (::access(kModule, R_OK) != 0 || ::access(kSoftHsmUtil, X_OK) != 0) {
      GTEST_SKIP() << "needs SoftHSM 2 (Debian's softhsm2) at " << kModule;
    }
    c.mkdir("hsm");
    c.mkdir("hsm/tokens");
    c.write("hsm/softhsm2.conf", "directories.tokendir = " + c.path("hsm/tokens") +
                                     "\nobjectstore.backend = file\nlog.level = ERROR\n");
    RunResult r = tool(kSoftHsmUtil, {"--init-token", "--free", "--label", "release", "--pin", kPin,
                                      "--so-pin", "5678"});
    ASSERT_EQ(r.status, 0) << r;
  }

  RunOptions options(std::string input = std::string(kPin) + "\n") const {
    RunOptions o;
    o.input = std::move(input);
    o.env = {{"SOFTHSM2_CONF", c.path("hsm/softhsm2.conf")}};
    return o;
  }

  RunResult run(const std::vector<std::string>& args,
                std::string input = std::string(kPin) + "\n") const {
    return c.run(args, options(std::move(input)));
  }

  RunResult tool(const char* program, const std::vector<std::string>& args) const {
    RunOptions o = options("");
    o.program = program;
    return c.run(args, o);
  }

  // pkcs11-tool on the case's token, logged in.
  RunResult pkcs11Tool(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--module", kModule, "--token-label", "release", "--pin", kPin});
    return tool(kPkcs11Tool, args);
  }

  static std::string uri(const std::string& object, const std::string& query = "") {
    return "pkcs11:token=release;object=" + object + "?module-path=" + kModule + query;
  }

  // Puts a file key on the token, as its PKCS#8 form: the token then holds
  // the very key bytes that the file key signs with.
  void importKey(const PrivateKey& key, const std::string& label, const std::string& idHex) const {
    std::vector<std::uint8_t> der = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                     0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
    der.insert(der.end(), key.Bytes().data(), key.Bytes().data() + 32);
    c.write("import.pem",
            "-----BEGIN PRIVATE KEY-----\n" + base64Encode(der) + "\n-----END PRIVATE KEY-----\n",
            0600);
    RunResult r = tool(kSoftHsmUtil, {"--import", c.path("import.pem"), "--token", "release",
                                      "--label", label, "--id", idHex, "--pin", kPin});
    ASSERT_EQ(r.status, 0) << r;
  }

  Case c;
};

PublicKey readPublic(const Case& c, const std::string& path) {
  PublicKey pub;
  EXPECT_TRUE(pub.UnmarshalText(c.read(path)).ok()) << c.read(path);
  return pub;
}

std::uint64_t signatureKeyId(const Case& c, const std::string& path) {
  Signature sig;
  EXPECT_TRUE(sig.UnmarshalText(c.read(path)).ok());
  return sig.KeyID;
}

TEST_F(Token, GeneratedKeySignsFilesThatTheOrdinaryVerifyAccepts) {
  RunResult g = run({"-G", "-s", uri("quorvane"), "-p", "token.pub"});
  ASSERT_EQ(g.status, 0) << g;
  const PublicKey pub = readPublic(c, "token.pub");
  EXPECT_EQ(g.out,
            "The secret key was made on the token as pkcs11:token=release;object=quorvane"
            " - It never leaves the token.\n"
            "The public key was saved as token.pub - That one can be public.\n\n"
            "Files signed using this key pair can be verified with the following command:\n\n"
            "quorvane -Vm <file> -P " +
                pub.String() + "\n");
  EXPECT_EQ(g.err, "");
  // The key ID is made as for a file key, and the token keeps it (CKA_ID).
  EXPECT_EQ(pub.ID(), KeyIDFor(pub.Bytes()));

  // Many files and a large one, in one command with one PIN: a second
  // request for it would find standard input at its end.
  std::vector<std::string> args = {"-S", "-s", uri("quorvane")};
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    c.write(name, "file " + std::to_string(i));
    args.insert(args.end(), {"-m", name});
  }
  c.write("large.bin", varied(48u << 20));
  args.insert(args.end(), {"-m", "large.bin"});
  RunResult s = run(args);
  ASSERT_EQ(s.status, 0) << s;
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "");

  for (const std::string& name :
       {std::string("f0.txt"), std::string("f19.txt"), std::string("large.bin")}) {
    RunResult v = c.run({"-V", "-p", "token.pub", "-m", name});
    EXPECT_EQ(v.status, 0) << name << ": " << v;
    EXPECT_EQ(signatureKeyId(c, name + ".quorvan"), pub.ID());
  }
  // A changed file no longer verifies: the signature covers its content.
  c.write("f3.txt", "file 33");
  EXPECT_EQ(c.run({"-V", "-p", "token.pub", "-m", "f3.txt"}).status, 1);

  // -R gives the same public key file, logged in: it checks the pair with a test signature.
  RunResult r = run({"-R", "-s", uri("quorvane"), "-p", "again.pub"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(c.read("again.pub"), c.read("token.pub"));
  // As with a key file, an existing public key file stays unless -f.
  c.write("again.pub", "old");
  RunResult kept = run({"-R", "-s", uri("quorvane"), "-p", "again.pub"});
  EXPECT_EQ(kept.status, 1) << kept;
  EXPECT_EQ(kept.err, existsError("again.pub"));
  EXPECT_EQ(c.read("again.pub"), "old");
  ASSERT_EQ(run({"-R", "-f", "-s", uri("quorvane"), "-p", "again.pub"}).status, 0);
  EXPECT_EQ(c.read("again.pub"), c.read("token.pub"));

  // The token's own tools see a secret key that never leaves it, under the URI's label.
  RunResult list = pkcs11Tool({"--list-objects", "--type", "privkey", "--label", "quorvane"});
  ASSERT_EQ(list.status, 0) << list;
  EXPECT_NE(list.out.find("never extractable"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("sensitive"), std::string::npos) << list.out;
}

TEST_F(Token, SignaturesAreByteForByteThoseOfTheSameKeyInAFile) {
  // A key ID that is not the one its public key makes: CKA_ID alone can carry it.
  const PrivateKey key = PrivateKey::FromParts(0x1122334455667788u, newKey().Bytes()).value();
  ASSERT_NE(key.ID(), KeyIDFor(key.Public().Bytes()));
  // The file key's ID, little-endian, as CKA_ID: the token key takes it as its key ID.
  std::string idHex;
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const unsigned b = (key.ID() >> (8 * i)) & 0xff;
    idHex += {digits[b >> 4], digits[b & 15]};
  }
  importKey(key, "imported", idHex);
  c.write("k.key", plainText(key), 0600);
  c.write("doc.txt", "the same bytes");

  RunResult t =
      run({"-S", "-s", uri("imported"), "-m", "doc.txt", "-x", "token.sig", "-t", "fixed"});
  ASSERT_EQ(t.status, 0) << t;
  RunResult f = c.run({"-S", "-s", "k.key", "-m", "doc.txt", "-x", "file.sig", "-t", "fixed"});
  ASSERT_EQ(f.status, 0) << f;
  EXPECT_EQ(c.read("token.sig"), c.read("file.sig"));
  EXPECT_EQ(signatureKeyId(c, "token.sig"), key.ID());
}

TEST_F(Token, AKeyMadeByTheTokensOwnToolsSignsUnderTheIdOfItsPublicKey) {
  RunResult made = pkcs11Tool(
      {"--keypairgen", "--key-type", "EC:edwards25519", "--label", "external", "--id", "0a0b"});
  ASSERT_EQ(made.status, 0) << made;

  RunResult r = run({"-R", "-s", uri("external"), "-p", "ext.pub"});
  ASSERT_EQ(r.status, 0) << r;
  const PublicKey pub = readPublic(c, "ext.pub");
  // A 2-byte CKA_ID is no key ID of ours: it is made from the public key.
  EXPECT_EQ(pub.ID(), KeyIDFor(pub.Bytes()));

  c.write("doc.txt", "signed by a key quorvane did not make");
  // The PIN from the URI: nothing is asked, standard input stays unread.
  RunResult s =
      c.run({"-S", "-s", uri("external", "&pin-value=1234"), "-m", "doc.txt"}, options(""));
  ASSERT_EQ(s.status, 0) << s;
  RunResult v = c.run({"-V", "-p", "ext.pub", "-m", "doc.txt"});
  EXPECT_EQ(v.status, 0) << v;
  EXPECT_EQ(signatureKeyId(c, "doc.txt.quorvan"), pub.ID());
}

TEST_F(Token, AKeyThatWantsThePinAtEveryUseGetsItWithoutAskingAgain) {
  RunResult made = pkcs11Tool({"--keypairgen", "--key-type", "EC:edwards25519", "--label", "piv",
                               "--id", "9c", "--always-auth"});
  ASSERT_EQ(made.status, 0) << made;
  ASSERT_EQ(run({"-R", "-s", uri("piv"), "-p", "piv.pub"}).status, 0);
  c.write("a.txt", "a");
  c.write("b.txt", "b");
  RunResult s = run({"-S", "-s", uri("piv"), "-m", "a.txt", "-m", "b.txt"});
  ASSERT_EQ(s.status, 0) << s;
  for (const char* name : {"a.txt", "b.txt"}) {
    EXPECT_EQ(c.run({"-V", "-p", "piv.pub", "-m", name}).status, 0) << name;
  }
}

TEST_F(Token, OnATerminalThePinIsAskedUnderTheTokensName) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", "x");
  PtySession s(c, {"-S", "-s", uri("k"), "-m", "doc.txt"}, options(""));
  ASSERT_TRUE(s.waitFor("PIN for release: ")) << s.terminal();
  for (int i = 0; i < 2000 && (s.mode().c_lflag & ECHO) != 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  s.send("1234\r");
  RunResult r = s.finish();
  EXPECT_EQ(r.status, 0) << r;
  // The prompt and the line end after Enter; not one typed digit.
  EXPECT_EQ(s.terminal(), "PIN for release: \r\n");
  EXPECT_EQ(c.run({"-V", "-p", "k.pub", "-m", "doc.txt"}).status, 0);
}

// The helper runs in a process group of its own, where reading the terminal
// would stop it: a terminal as pin-source is refused, not read.
TEST_F(Token, ATerminalAsPinSourceIsRefused) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", "x");
  PtySession s(c, {"-S", "-s", uri("k", "&pin-source=/dev/tty"), "-m", "doc.txt"}, options(""));
  RunResult r = s.finish();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: cannot read the PIN from /dev/tty: it is a terminal\n") << s.terminal();
  EXPECT_FALSE(c.exists("doc.txt.quorvan"));
}

TEST_F(Token, PinComesFromTheUriOrIsAskedOnce) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", "x");
  c.write("pin.txt", "1234\n", 0600);
  c.write("pin-crlf.txt", "1234\r\n", 0600);
  // A PIN is never cut short: past 255 bytes the file is refused.
  c.write("pin-long.txt", std::string(256, '1') + "\n", 0600);
  c.write("pin-longest.txt", std::string(255, '1') + "\r\n", 0600);
  // A CR that is not part of the line end counts as a byte of the PIN.
  c.write("pin-long-cr.txt", std::string(255, '1') + "\r1\n", 0600);
  c.write("pin-empty.txt", "", 0600);
  struct Row {
    const char* name;
    std::string uri;
    std::string input;
    int status;
    std::string err;
  } rows[] = {
      {"pin-source file: URI", uri("k", "&pin-source=file:" + c.path("pin.txt")), "", 0, ""},
      {"pin-source path", uri("k", "&pin-source=" + c.path("pin.txt")), "", 0, ""},
      {"pin-source with CR LF", uri("k", "&pin-source=" + c.path("pin-crlf.txt")), "", 0, ""},
      {"pin-source too long", uri("k", "&pin-source=" + c.path("pin-long.txt")), "", 1,
       "Error: the PIN in " + c.path("pin-long.txt") + " is longer than 255 bytes\n"},
      {"pin-source too long after a CR", uri("k", "&pin-source=" + c.path("pin-long-cr.txt")), "",
       1, "Error: the PIN in " + c.path("pin-long-cr.txt") + " is longer than 255 bytes\n"},
      // A source with no line end is read no further than the longest PIN.
      {"pin-source endless", uri("k", "&pin-source=/dev/zero"), "", 1,
       "Error: the PIN in /dev/zero is longer than 255 bytes\n"},
      // What gives no PIN is refused before the token is asked, and costs no try.
      {"pin-source empty", uri("k", "&pin-source=" + c.path("pin-empty.txt")), "", 1,
       "Error: no PIN in " + c.path("pin-empty.txt") + "\n"},
      {"pin-source a directory", uri("k", "&pin-source=" + c.dir()), "", 1,
       "Error: cannot read the PIN from " + c.dir() + ": Is a directory\n"},
      {"pin-value", uri("k", "&pin-value=1234"), "", 0, ""},
      {"asked, given on standard input", uri("k"), "1234\n", 0, ""},
      {"asked, nothing to read", uri("k"), "", 1, "Error: failed to read password: EOF\n"},
      {"missing pin-source", uri("k", "&pin-source=" + c.path("none")), "", 1,
       "Error: cannot read the PIN from " + c.path("none") + ": No such file or directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::unlink(c.path("doc.txt.quorvan").c_str());
    RunResult s = run({"-S", "-s", row.uri, "-m", "doc.txt"}, row.input);
    EXPECT_EQ(s.status, row.status) << s;
    EXPECT_EQ(s.err, row.err);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(c.exists("doc.txt.quorvan"), row.status == 0);
  }
  // The longest PIN is passed whole to the token, which refuses it.
  RunResult longest =
      run({"-S", "-s", uri("k", "&pin-source=" + c.path("pin-longest.txt")), "-m", "doc.txt"});
  EXPECT_EQ(longest.status, 1) << longest;
  EXPECT_EQ(longest.err.rfind("Error: wrong PIN for token release", 0), 0u) << longest.err;
}

// A FIFO as pin-source waits for its writer, as a terminal waits for its
// user; but once the program has gone, its helper does not wait on.
TEST_F(Token, APinFifoWaitsForItsWriterButNotForAProgramGone) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", "x");
  const std::string fifo = c.path("pin.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string signWithFifo = uri("k", "&pin-source=" + fifo);

  struct Row {
    const char* name;
    std::string written;
    int status;
    std::string err;
  } rows[] = {
      {"a line", "1234\n", 0, ""},
      // A writer that closes without a word leaves an empty file, not one to wait on.
      {"nothing", "", 1, "Error: no PIN in " + fifo + "\n"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string sig = "r" + std::to_string(n++) + ".sig";
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      if (!row.written.empty()) {
        EXPECT_EQ(::write(fd, row.written.data(), row.written.size()),
                  static_cast<ssize_t>(row.written.size()));
      }
      ::close(fd);
    });
    RunOptions o = options("");
    o.timeout = std::chrono::seconds(30);  // a helper that spins or waits on fails the row
    RunResult r = c.run({"-S", "-s", signWithFifo, "-m", "doc.txt", "-x", sig}, o);
    // A writer still waiting for a reader (the helper never opened) is let go.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) ::close(release);
    EXPECT_FALSE(r.timedOut) << r;
    EXPECT_EQ(r.status, row.status) << r;
    EXPECT_EQ(r.err, row.err) << r;
    EXPECT_EQ(c.exists(sig), row.status == 0);
  }

  // Nobody writes: the program is killed at its time limit, and then no
  // helper of this case lives on, neither in the FIFO's open nor waiting on
  // it. (Found by its environment in /proc: a writer's open to find out would
  // hand the reader an end of file, and a process held in open() has no
  // descriptor to show.)
  RunOptions o = options("");
  o.timeout = std::chrono::milliseconds(1500);
  RunResult waiting = c.run({"-S", "-s", signWithFifo, "-m", "doc.txt", "-x", "d.sig"}, o);
  EXPECT_TRUE(waiting.timedOut) << waiting;
  const std::string mark = "SOFTHSM2_CONF=" + c.path("hsm/softhsm2.conf");
  const auto helperLives = [&] {
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream environ(process.path() / "environ", std::ios::binary);
      for (std::string var; std::getline(environ, var, '\0');) {
        if (var == mark) return true;
      }
    }
    return false;
  };
  bool lives = true;
  for (int i = 0; i < 200 && lives; ++i) {
    lives = helperLives();
    if (lives) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_FALSE(lives) << "the helper still waits for the FIFO";
  EXPECT_FALSE(c.exists("d.sig"));
}

TEST_F(Token, GenerateRefusesATakenLabelUnlessForced) {
  ASSERT_EQ(run({"-G", "-s", uri("release"), "-p", "old.pub"}).status, 0);

  RunResult unnamed = run(
      {"-G", "-s", "pkcs11:token=release?module-path=" + std::string(kModule), "-p", "new.pub"});
  EXPECT_EQ(unnamed.status, 1) << unnamed;
  EXPECT_EQ(
      unnamed.err,
      "Error: the URI pkcs11:token=release names no object: add object=LABEL for the new key\n");

  RunResult again = run({"-G", "-s", uri("release"), "-p", "new.pub"});
  EXPECT_EQ(again.status, 1) << again;
  EXPECT_EQ(again.err, existsError("pkcs11:token=release;object=release"));
  EXPECT_FALSE(c.exists("new.pub"));

  RunResult forced = run({"-G", "-f", "-s", uri("release"), "-p", "new.pub"});
  ASSERT_EQ(forced.status, 0) << forced;
  const PublicKey fresh = readPublic(c, "new.pub");
  EXPECT_NE(fresh.Bytes(), readPublic(c, "old.pub").Bytes());
  // The old pair is gone: the label names one key, the new one.
  c.write("doc.txt", "x");
  RunResult s = run({"-S", "-s", uri("release"), "-m", "doc.txt"});
  ASSERT_EQ(s.status, 0) << s;
  EXPECT_EQ(c.run({"-V", "-p", "new.pub", "-m", "doc.txt"}).status, 0);
}

TEST_F(Token, FailuresAreOneLineAndWriteNothing) {
  ASSERT_EQ(run({"-G", "-s", uri("good"), "-p", "good.pub"}).status, 0);
  RunResult twin1 = pkcs11Tool(
      {"--keypairgen", "--key-type", "EC:edwards25519", "--label", "twin", "--id", "01"});
  RunResult twin2 = pkcs11Tool(
      {"--keypairgen", "--key-type", "EC:edwards25519", "--label", "twin", "--id", "02"});
  RunResult p256 =
      pkcs11Tool({"--keypairgen", "--key-type", "EC:prime256v1", "--label", "p256", "--id", "03"});
  ASSERT_EQ(twin1.status + twin2.status + p256.status, 0) << twin1 << twin2 << p256;
  c.write("doc.txt", "x");

  const std::string missingModule =
      "pkcs11:token=release;object=good?module-path=" + c.path("none.so");
  struct Row {
    const char* name;
    std::string uri;
    std::string input;
    std::string errStart;  // the whole first line, or its beginning
  } rows[] = {
      {"module not loadable", missingModule, "",
       "Error: cannot load PKCS#11 module " + c.path("none.so") + ": "},
      {"no such token", "pkcs11:token=elsewhere;object=good?module-path=" + std::string(kModule),
       "", "Error: no token matches pkcs11:token=elsewhere;object=good\n"},
      {"no such object", uri("absent"), "1234\n",
       "Error: no secret key matches pkcs11:token=release;object=absent on token release\n"},
      {"two objects", uri("twin"), "1234\n",
       "Error: more than one key matches pkcs11:token=release;object=twin on token release: name "
       "one "
       "with object= or id=\n"},
      {"not Ed25519", uri("p256"), "1234\n",
       "Error: the key pkcs11:token=release;object=p256 on token release is not an Ed25519 key\n"},
      {"wrong PIN", uri("good"), "4321\n", "Error: wrong PIN for token release"},
      {"bad URI", "pkcs11:token=%zz", "", "Error: invalid PKCS#11 URI pkcs11:token=%zz: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult s = run({"-S", "-s", row.uri, "-m", "doc.txt"}, row.input);
    EXPECT_EQ(s.status, 1) << s;
    EXPECT_EQ(s.err.rfind(row.errStart, 0), 0u) << s;
    EXPECT_EQ(s.err.find('\n'), s.err.size() - 1) << s;  // one line
    EXPECT_EQ(s.out, "");
    EXPECT_FALSE(c.exists("doc.txt.quorvan"));
  }

  // The wrong PIN carries what the token tells of the tries left.
  RunResult wrong = run({"-S", "-s", uri("good"), "-m", "doc.txt"}, "4321\n");
  EXPECT_EQ(wrong.err, "Error: wrong PIN for token release; few tries left before the PIN locks\n");

  // -R and -G fail the same way and leave no public key file.
  RunResult r = c.run({"-R", "-s", uri("absent"), "-p", "r.pub"}, options("1234\n"));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: no secret key matches pkcs11:token=release;object=absent on token release\n");
  RunResult g = c.run({"-G", "-s", missingModule, "-p", "g.pub"}, options(""));
  EXPECT_EQ(g.status, 1) << g;
  EXPECT_EQ(g.err.rfind("Error: cannot load PKCS#11 module ", 0), 0u) << g;
  EXPECT_FALSE(c.exists("r.pub"));
  EXPECT_FALSE(c.exists("g.pub"));

  RunResult p = c.run({"-C", "-s", uri("good")}, options(""));
  EXPECT_EQ(p.status, 1) << p;
  EXPECT_EQ(p.err, "Error: a token's PIN is changed with the token's own tools\n");
}

#ifdef QUORVANE_REMOVABLE_MODULE
TEST_F(Token, ATokenRemovedWhileSigningStopsTheListWhereItFailed) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  std::vector<std::string> args = {
      "-S", "-s",
      "pkcs11:token=release;object=k?module-path=" + std::string(QUORVANE_REMOVABLE_MODULE)};
  for (int i = 0; i < 6; ++i) {
    c.write("f" + std::to_string(i), std::to_string(i));
    args.insert(args.end(), {"-m", "f" + std::to_string(i)});
  }
  RunOptions o = options();
  o.env.emplace_back("QUORVANE_TEST_REMOVE_AFTER", "4");  // two files' worth of signatures
  RunResult s = c.run(args, o);
  EXPECT_EQ(s.status, 1) << s;
  EXPECT_EQ(s.err, "Error: token release was removed\n");
  // The files are signed side by side; what is written is a leading part of the list,
  // each signature whole and valid, and none after the one that failed.
  int written = 0;
  while (written < 6 && c.exists("f" + std::to_string(written) + ".quorvan")) ++written;
  EXPECT_LE(written, 2);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(c.exists(name + ".quorvan"), i < written) << name;
    if (i < written) {
      EXPECT_EQ(c.run({"-V", "-p", "k.pub", "-m", name}).status, 0) << name;
    }
  }
}
#endif

#ifdef QUORVANE_FAULTY_MODULE
// The URI of a key reached through the faulty module over the case's SoftHSM token.
std::string faultyUri(const std::string& object) {
  return "pkcs11:token=release;object=" + object + "?module-path=" + QUORVANE_FAULTY_MODULE;
}

// A token whose signatures come back with a bit flipped: every one is
// checked under the public key before it is written, so none is.
TEST_F(Token, ASignatureThatDoesNotVerifyUnderThePublicKeyWritesNothing) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("a.txt", "a");
  c.write("b.txt", "b");
  const std::string err =
      "Error: the token's signature does not verify under its public key "
      "pkcs11:token=release;object=k\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> absent;
  } rows[] = {
      {"beside the files",
       {"-S", "-s", faultyUri("k"), "-m", "a.txt", "-m", "b.txt"},
       {"a.txt.quorvan", "b.txt.quorvan"}},
      {"to -x", {"-S", "-s", faultyUri("k"), "-m", "a.txt", "-x", "a.sig"}, {"a.sig"}},
      {"to standard output", {"-S", "-s", faultyUri("k"), "-m", "a.txt", "-x", "-"}, {}},
      {"-R", {"-R", "-s", faultyUri("k"), "-p", "r.pub"}, {"r.pub"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RunOptions o = options();
    o.env.emplace_back("QUORVANE_TEST_FLIP_SIGNATURE", "1");
    RunResult r = c.run(row.args, o);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    for (const std::string& name : row.absent) EXPECT_FALSE(c.exists(name)) << name;
  }
  // The same module, its signatures left alone, signs.
  RunResult s = run({"-S", "-s", faultyUri("k"), "-m", "a.txt"});
  ASSERT_EQ(s.status, 0) << s;
  EXPECT_EQ(c.run({"-V", "-p", "k.pub", "-m", "a.txt"}).status, 0);
}
#endif

// A stale public key object of the secret key's ID, from another pair: the
// key it holds is never written, nor a signature made that fails under it.
TEST_F(Token, APublicKeyObjectThatIsNotTheSecretKeysPairIsNeverUsed) {
  for (const char* made : {"01", "02"}) {
    RunResult r = pkcs11Tool({"--keypairgen", "--key-type", "EC:edwards25519", "--label",
                              made[1] == '1' ? "paired" : "other", "--id", made});
    ASSERT_EQ(r.status, 0) << r;
  }
  // The pair's own public key goes, the other pair's takes its ID.
  RunResult gone = pkcs11Tool({"--delete-object", "--type", "pubkey", "--id", "01"});
  RunResult moved = pkcs11Tool({"--set-id", "01", "--type", "pubkey", "--id", "02"});
  ASSERT_EQ(gone.status + moved.status, 0) << gone << moved;
  c.write("doc.txt", "x");
  const std::string err =
      "Error: the token's signature does not verify under its public key "
      "pkcs11:token=release;object=paired\n";
  RunResult s = run({"-S", "-s", uri("paired"), "-m", "doc.txt"});
  EXPECT_EQ(s.status, 1) << s;
  EXPECT_EQ(s.err, err);
  EXPECT_FALSE(c.exists("doc.txt.quorvan"));
  RunResult r = run({"-R", "-s", uri("paired"), "-p", "paired.pub"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, err);
  EXPECT_FALSE(c.exists("paired.pub"));
}

// The processes of a quorvane-pkcs11 helper whose environment holds
// SOFTHSM2_CONF=conf, or whose parent is parent (when not 0).
std::vector<pid_t> helpers(const std::string& conf, pid_t parent = 0) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code none;
    const std::filesystem::path exe = std::filesystem::read_symlink(process.path() / "exe", none);
    if (none || exe.filename() != "quorvane-pkcs11") continue;
    bool ours = false;
    if (parent != 0) {
      std::ifstream stat(process.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // pid (comm) state ppid ...: the command name may hold spaces, not ')'.
      const std::size_t close = line.rfind(')');
      long ppid = 0;
      if (close != std::string::npos) {
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        rest >> state >> ppid;
      }
      ours = ppid == parent;
    } else {
      std::ifstream environ(process.path() / "environ", std::ios::binary);
      for (std::string var; std::getline(environ, var, '\0');) {
        if (var == "SOFTHSM2_CONF=" + conf) ours = true;
      }
    }
    if (ours) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Writes the input of an -S that waits on its FIFO (writer, when open), and
// sees it succeed.
void finishSigning(int writer, std::thread& sign, const RunResult& r) {
  if (writer >= 0) {
    EXPECT_EQ(::write(writer, "data", 4), 4);
    ::close(writer);
  }
  sign.join();
  EXPECT_EQ(r.status, 0) << r;
}

// Waits up to 10 s for cond; whether it came true.
template <class Cond>
bool eventually(Cond cond) {
  for (int i = 0; i < 400; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Whether bytes occur anywhere in the readable memory of process pid. Its
// mappings are read a chunk at a time, each chunk with the bytes before it
// that a match could span; mappings of a GiB or more are address space
// reserved in one piece (a sanitizer's shadow), never where a PIN is kept.
bool memoryHolds(pid_t pid, std::string_view bytes) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  EXPECT_GE(mem, 0) << "cannot read the memory of " << pid << ": " << std::strerror(errno);
  if (mem < 0) return false;
  constexpr std::uint64_t kChunk = 1 << 20;
  bool found = false;
  std::size_t chunks = 0;
  std::string window;
  for (std::string line; !found && std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.empty() || perms[0] != 'r') continue;
    const std::size_t dash = range.find('-');
    const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (end - start >= (std::uint64_t{1} << 30)) continue;
    window.clear();
    for (std::uint64_t at = start; !found && at < end; at += kChunk) {
      std::string chunk(std::min(kChunk, end - at), '\0');
      const ssize_t got = ::pread(mem, chunk.data(), chunk.size(), static_cast<off_t>(at));
      if (got <= 0) {  // [vvar], pages past a mapped file's end
        window.clear();
        continue;
      }
      ++chunks;
      chunk.resize(static_cast<std::size_t>(got));
      window += chunk;
      found = window.find(bytes) != std::string::npos;
      window.erase(0, window.size() - std::min(window.size(), bytes.size()));
    }
  }
  ::close(mem);
  EXPECT_GT(chunks, 0u) << "no memory of " << pid << " could be read";
  return found;
}

// The helper, which the PIN passes through, is as closed to the user's other
// processes as the program: the kernel hands /proc/PID of a process that is
// not dumpable to root, and that of one that is to its user.
TEST_F(Token, TheHelperIsNotDumpable) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  const std::string fifo = c.path("input.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The case, its token among it, becomes the user nobody's, who runs -S.
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(c.dir(), ec)) {
    ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  }
  ASSERT_EQ(::chown(c.dir().c_str(), kNobody, kNobody), 0);
  // The case's own temporary directory above it lets nobody pass to it.
  const std::string above = std::filesystem::path(c.dir()).parent_path().string();
  ASSERT_EQ(::chmod(above.c_str(), 0711), 0);

  RunResult r;
  std::thread sign([&] {
    RunOptions o = options();
    o.program = "/usr/bin/setpriv";
    o.timeout = std::chrono::seconds(60);
    r = c.run({"--reuid=65534", "--regid=65534", "--clear-groups", QUORVANE_BINARY, "-S", "-s",
               uri("k"), "-m", fifo, "-x", "fifo.sig"},
              o);
  });
  // The FIFO opens for writing once -S opens it to read: the helper is up by
  // then. Not waited for in a blocking open, which an -S that failed first
  // would leave blocked for good.
  int writer = -1;
  EXPECT_TRUE(eventually([&] {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    return writer >= 0;
  })) << "-S never opened its input";
  const std::vector<pid_t> helper = helpers(c.path("hsm/softhsm2.conf"));
  EXPECT_EQ(helper.size(), 1u);
  for (pid_t pid : helper) {
    struct stat st {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the helper is open to its user's other processes";
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  finishSigning(writer, sign, r);
  EXPECT_TRUE(c.exists("fifo.sig"));
}

// A pin-source of /dev/fd/N, as a shell's process substitution names a pipe:
// the helper that reads it has the caller's descriptor N.
TEST_F(Token, APinSourceMayBeADescriptorTheCallerPassed) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", "signed with a PIN from a pipe");
  RunOptions o = options("");
  o.program = "/bin/sh";
  RunResult r = c.run({"-c", "printf '%s\\n' \"$2\" | { exec 7<&0 </dev/null; exec \"$0\" -S -s \"$1\" -m doc.txt; }",
                       QUORVANE_BINARY, uri("k", "&pin-source=/dev/fd/7"), kPin},
                      o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(c.exists("doc.txt.quorvan"));
}

// A second token in the case's SoftHSM, with its own label and PIN.
void addToken(const Case& c, const RunOptions& o, const std::string& label,
              const std::string& pin) {
  RunOptions tool = o;
  tool.input = "";
  tool.program = kSoftHsmUtil;
  RunResult r =
      c.run({"--init-token", "--free", "--label", label, "--pin", pin, "--so-pin", "5678"}, tool);
  ASSERT_EQ(r.status, 0) << r;
}

// A label with a terminal control in it, as an attacker who labels a token
// writes it: ESC ] 0 ; sets a terminal's title.
constexpr const char* kControlLabel = "rel\x1b]0;owned\x07";
constexpr const char* kControlLabelInUri = "rel%1b%5d0%3bowned%07";

TEST_F(Token, APinPromptShowsTheTokensLabelWithItsControlsEscaped) {
  addToken(c, options(), kControlLabel, kPin);
  c.write("doc.txt", "x");
  const std::string escaped = "PIN for rel\\x1b]0;owned\\x07: ";
  PtySession s(
      c,
      {"-S", "-s",
       "pkcs11:token=" + std::string(kControlLabelInUri) + ";object=k?module-path=" + kModule, "-m",
       "doc.txt"},
      options(""));
  ASSERT_TRUE(s.waitFor(escaped)) << s.terminal();
  s.send("1234\r");
  s.finish();
  EXPECT_EQ(s.terminal().find('\x1b'), std::string::npos) << s.terminal();
  EXPECT_EQ(s.terminal().rfind(escaped, 0), 0u) << s.terminal();
}

TEST_F(Token, AUriThatMatchesMoreThanOneTokenIsRefused) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  addToken(c, options(), "second", kPin);
  c.write("doc.txt", "x");
  const std::string anyToken = "pkcs11:object=k?module-path=" + std::string(kModule);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-S", "-s", anyToken, "-m", "doc.txt"}, {"-R", "-s", anyToken, "-p", "r.pub"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: more than one token matches pkcs11:object=k: name one with token=\n");
  }
  EXPECT_FALSE(c.exists("doc.txt.quorvan"));
  EXPECT_FALSE(c.exists("r.pub"));
}

// A PIN with a NUL byte would reach the token as another PIN (p11-kit cuts
// a pin-value short there) and spend one of its tries: it is refused first.
TEST_F(Token, APinWithANulByteIsRefusedBeforeTheTokenSeesIt) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", "x");
  c.write("pin-nul.txt",
          std::string("12\0"
                      "34\n",
                      6),
          0600);
  const struct {
    const char* name;
    std::string uri;
    std::string input;
    std::string err;
  } rows[] = {
      {"pin-value", uri("k", "&pin-value=12%0034"), "",
       "Error: the URI's pin-value holds a NUL byte\n"},
      {"pin-source", uri("k", "&pin-source=" + c.path("pin.txt") + "%00.old"), "",
       "Error: the URI's pin-source holds a NUL byte\n"},
      {"pin-source's line", uri("k", "&pin-source=" + c.path("pin-nul.txt")), "",
       "Error: the PIN holds a NUL byte\n"},
      {"asked", uri("k"),
       std::string("12\0"
                   "34\n",
                   6),
       "Error: the PIN holds a NUL byte\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = run({"-S", "-s", row.uri, "-m", "doc.txt"}, row.input);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, row.err);
    EXPECT_FALSE(c.exists("doc.txt.quorvan"));
  }
  // No login was tried: the token counts no failed one.
  RunResult slots = tool(kPkcs11Tool, {"--module", kModule, "--list-token-slots"});
  ASSERT_EQ(slots.status, 0) << slots;
  EXPECT_EQ(slots.out.find("count low"), std::string::npos) << slots.out;
  // A wrong PIN shows there, as the check above assumes.
  EXPECT_EQ(run({"-S", "-s", uri("k"), "-m", "doc.txt"}, "4321\n").status, 1);
  EXPECT_NE(tool(kPkcs11Tool, {"--module", kModule, "--list-token-slots"}).out.find("count low"),
            std::string::npos);
}

// Once the key is chosen the helper keeps no PIN (a key that wants it at
// every signature aside): while -S waits for its input, a scan of the
// helper's memory finds none.
TEST_F(Token, TheHelperKeepsNoPinOnceTheKeyIsChosen) {
  const std::string pin = "Qv7-scan-4e1b9d-PIN";
  addToken(c, options(), "scan", pin);
  const std::string key = "pkcs11:token=scan;object=k?module-path=" + std::string(kModule);
  ASSERT_EQ(run({"-G", "-s", key, "-p", "k.pub"}, pin + "\n").status, 0);
  const std::string fifo = c.path("input.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  RunResult r;
  std::thread sign([&] {
    RunOptions o = options(pin + "\n");
    o.timeout = std::chrono::seconds(60);
    r = c.run({"-S", "-s", key, "-m", fifo, "-x", "fifo.sig"}, o);
  });
  // The FIFO opens for writing once -S opens it to read: the key is chosen by then.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  EXPECT_GE(writer, 0);
  const std::vector<pid_t> helper = helpers(c.path("hsm/softhsm2.conf"));
  EXPECT_EQ(helper.size(), 1u);
  for (pid_t pid : helper) EXPECT_FALSE(memoryHolds(pid, pin)) << "the helper keeps the PIN";
  finishSigning(writer, sign, r);
  EXPECT_TRUE(c.exists("fifo.sig"));
}

// A helper that died is a failed write to its channel, not a signal that
// ends the program without a word.
TEST_F(Token, AHelperThatDiedEndsTheCommandWithAMessage) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", "x");
  PtySession s(c, {"-S", "-s", uri("k"), "-m", "doc.txt"}, options(""));
  ASSERT_TRUE(s.waitFor("PIN for release: ")) << s.terminal();
  std::vector<pid_t> helper;
  ASSERT_TRUE(eventually([&] { return !(helper = helpers("", s.pid())).empty(); }));
  ASSERT_EQ(helper.size(), 1u);
  ASSERT_EQ(::kill(helper[0], SIGKILL), 0);
  // Dead, and its end of the channel closed, though not yet waited for.
  ASSERT_TRUE(eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(helper[0]) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
  }));
  s.send("1234\r");
  RunResult r = s.finish();
  EXPECT_EQ(r.signal, 0) << r;
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: the PKCS#11 helper quorvane-pkcs11 ended unexpectedly\n");
  EXPECT_FALSE(c.exists("doc.txt.quorvan"));
}

#ifdef QUORVANE_WRONG_ANSWER_HELPER
// An answer that is neither Ok nor Fail is a helper out of step, never a success.
TEST_F(Token, AnAnswerNeitherOkNorFailIsAProtocolFault) {
  // The program finds its helper beside itself: a copy beside a stand-in.
  c.mkdir("bin");
  std::filesystem::copy_file(QUORVANE_BINARY, c.path("bin/quorvane"));
  std::filesystem::copy_file(QUORVANE_WRONG_ANSWER_HELPER, c.path("bin/quorvane-pkcs11"));
  c.write("doc.txt", "x");
  for (const char* type : {"?", "S"}) {
    SCOPED_TRACE(type);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-S", "-s", uri("k"), "-m", "doc.txt"}, {"-R", "-s", uri("k"), "-p", "r.pub"}}) {
      RunOptions o = options("");
      o.program = c.path("bin/quorvane");
      o.env.emplace_back("QUORVANE_TEST_ANSWER_TYPE", type);
      RunResult r = c.run(args, o);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "Error: the PKCS#11 helper quorvane-pkcs11 answered out of turn\n");
    }
  }
  EXPECT_FALSE(c.exists("doc.txt.quorvan"));
  EXPECT_FALSE(c.exists("r.pub"));
}
#endif

#ifdef QUORVANE_EAGAIN_PRELOAD
// A FIFO as pin-source with another reader: the byte the helper was woken
// for may be gone when it reads. That read finds nothing (EAGAIN) and the
// helper waits on, not fails.
TEST_F(Token, APinSourceReadThatFindsNothingWaitsForMore) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", "x");
  const std::string fifo = c.path("pin.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "1234\n", 5), 5);
    ::close(fd);
  });
  RunOptions o = options("");
  o.timeout = std::chrono::seconds(30);
  o.env.emplace_back("LD_PRELOAD", QUORVANE_EAGAIN_PRELOAD);
  o.env.emplace_back("QUORVANE_TEST_EAGAIN_FILE", fifo);
  // Under AddressSanitizer its runtime must otherwise come first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                         "verify_asan_link_order=0");
  RunResult r = c.run({"-S", "-s", uri("k", "&pin-source=" + fifo), "-m", "doc.txt"}, o);
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // a writer never met
  writer.join();
  if (release >= 0) ::close(release);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(c.run({"-V", "-p", "k.pub", "-m", "doc.txt"}).status, 0);
}
#endif

#ifdef QUORVANE_FAULTY_MODULE
// A module that writes to its standard output and error: neither reaches
// the channel nor the program's own outputs.
TEST_F(Token, AModuleThatWritesToItsStandardStreamsLeavesTheChannelAlone) {
  c.write("doc.txt", "x");
  int n = 0;
  for (const char* chatter : {"\n", "module says hello\n"}) {
    SCOPED_TRACE(testing::PrintToString(chatter));
    const std::string object = "k" + std::to_string(n++);
    RunOptions o = options();
    o.timeout = std::chrono::seconds(30);  // a stray "\n" once hung the program for good
    o.env.emplace_back("QUORVANE_TEST_MODULE_CHATTER", chatter);
    RunResult g = c.run({"-G", "-s", faultyUri(object), "-p", object + ".pub"}, o);
    ASSERT_EQ(g.status, 0) << g;
    EXPECT_EQ(g.err, "");
    RunResult s = c.run({"-S", "-s", faultyUri(object), "-m", "doc.txt", "-x", object + ".sig"}, o);
    ASSERT_EQ(s.status, 0) << s;
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
    RunResult r = c.run({"-R", "-s", faultyUri(object), "-p", object + ".again"}, o);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(c.read(object + ".again"), c.read(object + ".pub"));
    EXPECT_EQ(c.run({"-V", "-p", object + ".pub", "-m", "doc.txt", "-x", object + ".sig"}).status,
              0);
  }
}

// A program the module starts (a driver's daemon) does not inherit the
// helper's channel: it could answer in the helper's place, and would hold
// the channel open after the helper has gone.
TEST_F(Token, AProgramTheModuleStartsHasNoChannel) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", "x");
  RunOptions o = options();
  o.env.emplace_back("QUORVANE_TEST_EXEC_REPORT", c.path("report.txt"));
  RunResult s = c.run({"-S", "-s", faultyUri("k"), "-m", "doc.txt"}, o);
  ASSERT_EQ(s.status, 0) << s;
  ASSERT_TRUE(c.exists("report.txt")) << "the module started no program";
  EXPECT_EQ(c.read("report.txt"), "");
}

// The program killed between the making of a pair and the storing of its
// key ID: the helper removes the pair, and the label is free again.
TEST_F(Token, AKeyPairNeverCommittedIsRemovedWhenTheProgramDies) {
  RunOptions o = options();
  o.env.emplace_back("QUORVANE_TEST_KILL_CALLER", "1");
  RunResult killed = c.run({"-G", "-s", faultyUri("fresh"), "-p", "fresh.pub"}, o);
  EXPECT_EQ(killed.signal, SIGKILL) << killed;
  EXPECT_FALSE(c.exists("fresh.pub"));
  ASSERT_TRUE(eventually([&] { return helpers(c.path("hsm/softhsm2.conf")).empty(); }))
      << "the helper lives on";
  RunResult left = pkcs11Tool({"--list-objects", "--label", "fresh"});
  EXPECT_EQ(left.out.find("fresh"), std::string::npos) << left.out;
  RunResult again = run({"-G", "-s", uri("fresh"), "-p", "fresh.pub"});
  EXPECT_EQ(again.status, 0) << again;
}
#endif

// Standard input carries one thing: with the data there, a PIN the URI does
// not give is never read from it, but may come from the password file.
TEST_F(Token, APinIsNotReadFromStandardInputThatCarriesData) {
  ASSERT_EQ(run({"-G", "-s", uri("k"), "-p", "k.pub"}).status, 0);
  c.write("doc.txt", std::string(kPin) + "\n");
  const std::vector<std::string> args = {"-S", "-s", uri("k"), "-m", "-", "-x", "doc.sig"};
  RunResult refused = run(args, std::string(kPin) + "\n");
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_EQ(refused.err,
            "Error: standard input carries data; give the PIN with pin-source or "
            "QUORVANE_PASSWORD_FILE\n");
  EXPECT_FALSE(c.exists("doc.sig"));

  c.write("pin.txt", std::string(kPin) + "\n", 0600);
  RunOptions o = options(std::string(kPin) + "\n");
  o.env.emplace_back("QUORVANE_PASSWORD_FILE", c.path("pin.txt"));
  RunResult s = c.run(args, o);
  ASSERT_EQ(s.status, 0) << s;
  EXPECT_EQ(c.run({"-V", "-p", "k.pub", "-m", "doc.txt", "-x", "doc.sig"}).status, 0);
}

TEST_F(Token, AFileNamedLikeAUriIsReachedThroughItsPath) {
  // "pkcs11:" names a token; the same name as a path starting "./" is a file key.
  const PrivateKey key = newKey();
  c.write("pkcs11:key", plainText(key), 0600);
  c.write("k.pub", publicText(key));
  c.write("doc.txt", "x");
  RunResult s = c.run({"-S", "-s", "./pkcs11:key", "-m", "doc.txt"}, options(""));
  ASSERT_EQ(s.status, 0) << s;
  EXPECT_EQ(c.run({"-V", "-p", "k.pub", "-m", "doc.txt"}).status, 0);
}

#endif

}  // namespace
}  // namespace quorvane::e2e
