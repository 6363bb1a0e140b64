// Hostile sizes and a machine short of memory: a key or signature path that
// names an endless device or a huge file, and a memory limit too small for
// the key derivation or for a legacy message. Each run ends in one "Error: "
// line and status 1, never in an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base64.hpp"
#include "bytes.hpp"
#include "harness.hpp"
#include "key_record.hpp"
#include "keyfiles.hpp"
#include "quorvane/stream.hpp"
#include "sign_internal.hpp"
#include "signing.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define QV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ASAN 1
#endif
#endif

namespace quorvane::e2e {
namespace {

// AddressSanitizer reserves terabytes of address space at start-up, so a
// sanitized program cannot run under an address space limit at all. Nor can
// an emulated one: the limit would fall on the emulator, which reserves the
// guest's whole address space before the program starts.
#if defined(QV_ASAN)
constexpr bool kCanLimitMemory = false;
constexpr const char* kNoLimitWhy = "a sanitized program cannot run under ulimit -v";
#elif defined(QUORVANE_EMULATED)
constexpr bool kCanLimitMemory = false;
constexpr const char* kNoLimitWhy = "an emulated program cannot run under ulimit -v";
#else
constexpr bool kCanLimitMemory = true;
constexpr const char* kNoLimitWhy = "";
#endif

// Runs the program with its address space capped at limitKiB (0: no cap).
RunResult runLimited(const Case& c, unsigned long limitKiB, const std::vector<std::string>& args,
                     const std::string& input = "") {
  std::vector<std::string> shArgs = {
      "-c", "ulimit -v " + std::to_string(limitKiB) + " && exec \"$0\" \"$@\"", QUORVANE_BINARY};
  if (limitKiB == 0) shArgs[1] = "exec \"$0\" \"$@\"";
  shArgs.insert(shArgs.end(), args.begin(), args.end());
  RunOptions o;
  o.program = "/bin/sh";
  o.input = input;
  return c.run(shArgs, o);
}

void expectOneErrorLine(const RunResult& r) {
  EXPECT_EQ(r.signal, 0) << r;
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
  EXPECT_TRUE(r.err.ends_with("\n")) << r;
}

// An encrypted secret key text with the full cost every key of -G carries
// (scrypt over 1 GiB); its key section is noise, which no derivation that
// fails for want of memory ever gets to check.
std::string fullCostEncrypted() {
  SecretKeyRecord record;
  record.kdf = KdfScrypt;
  record.opsLimit = 33554432;
  record.memLimit = 1073741824;
  EXPECT_TRUE(ReadFull(SystemRandom(), record.salt).ok());
  EXPECT_TRUE(ReadFull(SystemRandom(), record.section.bytes).ok());
  return std::string(AsText(record.text()));
}

TEST(HostileSizes, KeyAndSignatureFilesPastTheCap) {
  Case c;
  TestKeys keys = writeKeys(c);
  c.write("msg.txt", "a message\n");
  ASSERT_EQ(runSign(c, {"-m", "msg.txt"}).status, 0);
  // Whitespace the parsers would skip: only the size can refuse these.
  c.write("big.sig", c.read("msg.txt.quorvan") + std::string(MaxTextSize, '\n'));
  c.write("big.pub", c.read("k.pub") + std::string(MaxTextSize, '\n'));
  const std::string bigSig = c.path("big.sig"), bigPub = c.path("big.pub");
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string path;
  } cases[] = {
      {"endless signature", {"-V", "-p", "k.pub", "-m", "msg.txt", "-x", "/dev/zero"}, "/dev/zero"},
      {"endless public key", {"-V", "-p", "/dev/zero", "-m", "msg.txt"}, "/dev/zero"},
      {"huge signature", {"-V", "-p", "k.pub", "-m", "msg.txt", "-x", bigSig}, bigSig},
      {"huge public key", {"-V", "-p", bigPub, "-m", "msg.txt"}, bigPub},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The limit keeps an unbounded read from taking the machine's memory.
    RunResult r = runLimited(c, kCanLimitMemory ? 256 * 1024 : 0, k.args);
    expectOneErrorLine(r);
    EXPECT_EQ(r.err, "Error: " + k.path + " is too large\n") << r;
    EXPECT_EQ(r.out, "") << r;
  }
}

TEST(MemoryShortage, KeyDerivationWithoutItsGibibyte) {
  if (!kCanLimitMemory) GTEST_SKIP() << kNoLimitWhy;
  Case c;
  const PrivateKey key = newKey();
  c.write("plain.key", plainText(key), 0600);
  c.write("full.key", fullCostEncrypted(), 0600);
  c.write("msg.txt", "a message\n");
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* unchanged;  // a key file that must stay as it was
  } cases[] = {
      {"new key pair", {"-G", "-s", "new.key", "-p", "new.pub"}, nullptr},
      {"signing with an encrypted key", {"-S", "-s", "full.key", "-m", "msg.txt"}, "full.key"},
      {"adding a password", {"-C", "-s", "plain.key"}, "plain.key"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string before = k.unchanged ? c.read(k.unchanged) : "";
    RunResult r = runLimited(c, 256 * 1024, k.args, "password\n");
    expectOneErrorLine(r);
    EXPECT_NE(r.err.find("Cannot allocate memory"), std::string::npos) << r;
    EXPECT_EQ(r.err.find("invalid password"), std::string::npos) << r;
    // The progress line is closed before the error.
    EXPECT_TRUE(r.out.ends_with("... \n")) << r;
    EXPECT_FALSE(c.exists("new.key"));
    EXPECT_FALSE(c.exists("msg.txt.quorvan"));
    if (k.unchanged) {
      EXPECT_EQ(c.read(k.unchanged), before);
    }
  }
}

TEST(MemoryShortage, LegacyMessageLargerThanMemory) {
  if (!kCanLimitMemory) GTEST_SKIP() << kNoLimitWhy;
  Case c;
  TestKeys keys = writeKeys(c);
  // A sparse file: large to read, nothing on disk. Its signature need not be
  // valid: reading the file fails before any check.
  c.write("huge.bin", "");
  ASSERT_EQ(::truncate(c.path("huge.bin").c_str(), 256 << 20), 0);
  const std::span<const std::uint8_t> none;
  c.write("huge.bin.quorvan", sign(keys.priv, none, "t", "u", /*prehashed=*/false));
  RunResult r = runLimited(c, 128 * 1024, {"-V", "-p", "k.pub", "-m", "huge.bin"});
  expectOneErrorLine(r);
  EXPECT_NE(r.err.find("Cannot allocate memory"), std::string::npos) << r;
  EXPECT_EQ(r.out, "") << r;
}

}  // namespace
}  // namespace quorvane::e2e
