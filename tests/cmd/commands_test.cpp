// The commands called in-process: a failure ends the command with a Fatal
// that carries the exit status and the exact message main writes, and the
// caller goes on.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "cli.hpp"
#include "fatal.hpp"
#include "quorvane/hex.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {
namespace {

namespace fs = std::filesystem;

// A fresh directory with an unencrypted secret key ("plain.key", so no
// password is asked for) and a file to sign ("file").
class CommandsTest : public testing::Test {
 protected:
  // Directory first, since path() and put() build on dir_. A failed ASSERT_* here leaves SetUp at
  // once, and gtest then skips the test body, so no test runs with half a fixture.
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer; dir_ is taken
    // only afterwards, once the string holds the real name.
    std::string tmpl = (fs::temp_directory_path() / "quorvane-commands-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    Result<KeyPair> pair = GenerateKey(SystemRandom());
    ASSERT_TRUE(pair.ok());
    publicKey_ = pair->publicKey;
    Result<SecretBytes> secret = pair->privateKey.MarshalText();
    ASSERT_TRUE(secret.ok());
    put("plain.key", std::string(AsText(*secret)));
    put("file", "signed bytes\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& data) const {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a command opens it. An existing file is truncated, so a second put() of the same
    // name replaces the content.
    std::ofstream(path(name), std::ios::binary) << data;
  }

  // Options as main leaves them, with the key paths inside the directory.
  Options options() const {
    // SetUp writes plain.key but not key.pub. Tests that verify therefore pass the key as text,
    // and a case that needs key.pub on disk creates it itself.
    Options opts;
    opts.secretKeyPath = path("plain.key");
    opts.publicKeyPath = path("key.pub");
    opts.quiet = true;
    return opts;
  }

  std::string dir_;
  // Belongs to plain.key, so it verifies what the tests sign, and its ID is the one expected in
  // those signatures.
  PublicKey publicKey_;
};

TEST_F(CommandsTest, FailuresEndTheCommandWithStatusAndMessage) {
  using Command = void (*)(const Options&);
  struct Case {
    const char* what;
    Command command;
    // Runs on a fresh options() just before the command, so a case states only what differs from
    // the defaults.
    std::function<void(Options&)> setup;
    std::string end;  // "DIR" stands for the directory
  };
  const std::string exists =
      " already exists. Use -f if you really want to overwrite the existing key pair";
  // The lambdas capture the fixture and run only when the loop reaches their row, so a file one of
  // them writes is not there for earlier rows.
  const Case cases[] = {
      {"sign without files", signFiles, [](Options&) {},
       "status 1: Error: no files to sign. Use -m to specify one or more file paths"},
      {"sign two files to one -x", signFiles,
       [&](Options& o) {
         // Two entries count as two files even when the path is the same.
         o.files.values = {path("file"), path("file")};
         o.signaturePath = path("one.sig");
       },
       "status 1: Error: -x cannot be used when more than one file should be signed"},
      {"sign with a two-line comment", signFiles,
       [&](Options& o) {
         o.files.Set(path("file"));
         o.trustedComment = "a\nb";
       },
       "status 1: Error: trusted comment must be a single line"},
      {"sign a directory", signFiles, [&](Options& o) { o.files.Set(dir_); },
       "status 1: Error: DIR is a directory"},
      {"sign with a missing key", signFiles,
       [&](Options& o) {
         // The file to sign exists, so the missing key is the only thing left to fail on.
         o.files.Set(path("file"));
         o.secretKeyPath = path("none.key");
       },
       "status 1: Error: open DIR/none.key: No such file or directory"},
      {"verify without files", verifyFile, [](Options&) {},
       "status 1: Error: no files to verify. Use -m to specify a file path"},
      {"verify two files with -x", verifyFile,
       [&](Options& o) {
         o.files.values = {path("file"), path("file")};
         o.signaturePath = path("file.sig");
       },
       "status 1: Error: -x cannot be used when more than one file should be verified"},
      {"verify with a bad -P", verifyFile,
       [&](Options& o) {
         o.files.Set(path("file"));
         // "!" is outside the base64 alphabet, hence the error at byte 0.
         o.publicKeyText = "!";
       },
       "status 1: Error: invalid public key: quorvane: invalid public key: illegal base64 data at "
       "input byte 0"},
      {"verify without a signature file", verifyFile,
       [&](Options& o) {
         // With no signaturePath set, the signature is looked for at the file's path plus
         // ".quorvan".
         o.files.Set(path("file"));
         o.publicKeyText = publicKey_.String();
       },
       "status 1: Error: open DIR/file.quorvan: No such file or directory"},
      {"restore over a public key", restorePublicKey,
       [&](Options& o) {
         // An empty file is enough: the refusal depends on key.pub being there, not on its
         // content.
         put("key.pub", "");
         o.secretKeyPath = path("none.key");  // refused before the key is read
       },
       "status 1: Error: DIR/key.pub" + exists},
      {"generate over a secret key", generateKeyPair, [](Options&) {},
       "status 1: Error: DIR/plain.key" + exists},
      {"generate both keys into one file", generateKeyPair,
       [&](Options& o) {
         // Neither path exists yet, so the "already exists" refusal cannot hide the one tested
         // here.
         o.secretKeyPath = o.publicKeyPath = path("both.key");
         o.withoutPassword = true;
       },
       "status 1: Error: the secret key and the public key must be different files"},
      {"change the password of no key", changePassword,
       [&](Options& o) { o.secretKeyPath = path("none.key"); },
       "status 1: Error: open DIR/none.key: No such file or directory"},
  };
  for (const Case& c : cases) {
    Options opts = options();
    c.setup(opts);
    std::string end = c.end;
    // Only the first "DIR" is replaced: with dir_ "/tmp/x", "open DIR/none.key" becomes "open
    // /tmp/x/none.key". Rows without it are compared as written.
    if (std::size_t at = end.find("DIR"); at != std::string::npos) end.replace(at, 3, dir_);
    EXPECT_EQ(endOf([&] { c.command(opts); }), end) << c.what;
    // Clears the key.pub left by the restore row, so later rows start without one; removing a
    // missing file is no error.
    fs::remove(path("key.pub"));
  }
  EXPECT_FALSE(fs::exists(path("both.key"))) << "nothing written before the refusal";
}

// Signing and verifying run to their end in-process; a signature from
// another key ends verification with both key IDs.
TEST_F(CommandsTest, SignThenVerifyAndTheKeyIdMismatch) {
  Options sign = options();
  sign.files.Set(path("file"));
  // ASSERT rather than EXPECT, because every later step reads the signature made here.
  ASSERT_EQ(endOf([&] { signFiles(sign); }), "returned");
  ASSERT_TRUE(fs::exists(path("file.quorvan")));

  Options verify = options();
  verify.files.Set(path("file"));
  verify.publicKeyText = publicKey_.String();
  EXPECT_EQ(endOf([&] { verifyFile(verify); }), "returned");

  // The signature file stays as it was and the key still matches, so the failure comes from the
  // changed content alone.
  put("file", "other bytes\n");
  EXPECT_EQ(endOf([&] { verifyFile(verify); }), "status 1: Error: signature verification failed");

  // The content is still the changed one, so both the key and the data are wrong now; the expected
  // message shows that the key IDs are compared before the signature is checked.
  Result<KeyPair> other = GenerateKey(SystemRandom());
  ASSERT_TRUE(other.ok());
  verify.publicKeyText = other->publicKey.String();
  EXPECT_EQ(endOf([&] { verifyFile(verify); }),
            "status 1: Error: key IDs do not match. Try a different public key.\n"
            "ID (public key): " +
                UpperHex(other->publicKey.ID()) +
                "\nID (signature) : " + UpperHex(publicKey_.ID()));
}

TEST(Helpers, EveryWayToEndEarly) {
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string end;
  };
  // Inside this namespace exit is the command helper that takes a message, not the C function that
  // would end the test process. exit and exitf add no "Error: " prefix, the other helpers do.
  const Case cases[] = {
      {"exit keeps the message as given", [] { exit("Legacy (non-prehashed) signature found"); },
       "status 1: Legacy (non-prehashed) signature found"},
      {"exitf formats",
       [] {
         exitf("%s: %d", {"n", 7LL});
       },
       "status 1: n: 7"},
      {"fail adds the prefix", [] { fail("passwords don't match"); },
       "status 1: Error: passwords don't match"},
      {"failf formats after the prefix, which is no format",
       [] { failf("%s is a directory", {"100%"}); }, "status 1: Error: 100% is a directory"},
      {"must of an error", [] { (void)must(Result<int>(Error("read x: EOF"))); },
       "status 1: Error: read x: EOF"},
      {"check of an error", [] { check(Status(Error("write y: Broken pipe"))); },
       "status 1: Error: write y: Broken pipe"},
      {"check of success returns", [] { check(Status()); }, "returned"},
  };
  for (const Case& c : cases) EXPECT_EQ(endOf(c.call), c.end) << c.what;
  // On success must hands back the value held in the Result.
  EXPECT_EQ(must(Result<std::string>(std::string("value"))), "value");
}

}  // namespace
}  // namespace quorvane::cmd
