// The paths a secret key takes, run under valgrind's memcheck with the
// secrets marked undefined: memcheck then reports every branch and every
// memory address that depends on them. The library, built with
// QUORVANE_CT_CHECK, marks as defined what becomes public on the way (the
// public key made from the seed, the signatures, the ciphertext, verdicts);
// anything else reported is a leak, and --error-exitcode fails the test.
//
//   ct_paths unencrypted   load an unencrypted secret key text (-S, -R, -C)
//   ct_paths encrypted     load an encrypted one at small scrypt limits
//   ct_paths sign          -S: sign one file with both signatures
//   ct_paths change        -C: the loaded key written under a new password,
//                          and without one (-C -W)
//   ct_paths generate      -G and -G -W
#include <valgrind/memcheck.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encrypt.hpp"
#include "key_record.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/secret.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"
#include "quorvane/stream.hpp"

namespace {

using namespace quorvane;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ct_paths: %s\n", what.c_str());
  std::exit(1);
}

void require(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) fail(std::string(what) + ": " + r.error().text());
  return std::move(r).value();
}

void secret(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }

// For the checks below, which read a secret only once the path is done.
void reveal(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

// Whether any bit of the n bytes at p is still undefined: the secret made it
// through the path as a secret, so the path was checked with it.
bool stillSecret(const void* p, std::size_t n) {
  std::vector<std::uint8_t> vbits(n);
  require(VALGRIND_GET_VBITS(p, vbits.data(), n) == 1, "cannot read memcheck's bits");
  return std::any_of(vbits.begin(), vbits.end(), [](std::uint8_t b) { return b != 0; });
}

// Scrypt at N = 1024, r = 8, p = 1: 1 MiB, quick under memcheck.
constexpr std::uint64_t kSmallOps = 0, kSmallMem = 2097152;
constexpr std::array<std::uint8_t, 32> kSalt = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Hands out the same 32 bytes, marked secret when asked: a seed.
class SeedStream final : public Stream {
 public:
  explicit SeedStream(bool marked) : marked_(marked) {}
  ReadResult Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), kSeed.size());
    std::copy_n(kSeed.begin(), n, buffer.begin());
    if (marked_) secret(buffer.data(), n);
    return {n, false, std::nullopt};
  }
  static constexpr std::array<std::uint8_t, 32> kSeed = {
      0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
      0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
      0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

 private:
  bool marked_;
};

// The test key, made before anything is marked.
const PrivateKey& testKey() {
  static const PrivateKey key = [] {
    SeedStream seed(false);
    return must(GenerateKey(seed), "generate").privateKey;
  }();
  return key;
}

SecretBytes password(std::string_view text) {
  SecretBytes p(text.begin(), text.end());
  secret(p.data(), p.size());
  return p;
}

// The key a loaded key must be, compared once its seed is seen to be secret still.
void requireTestKey(const PrivateKey& key, const char* path) {
  const SecretArray<64>& bytes = key.Bytes();
  require(stillSecret(bytes.data(), 32), std::string(path) + ": the seed came out public");
  SecretArray<64> copy = bytes;
  reveal(copy.data(), copy.size());
  require(key.ID() == testKey().ID() && copy.bytes == testKey().Bytes().bytes,
          std::string(path) + ": a different key came out");
}

// The unencrypted secret key text with its key section (from the 73rd
// base64 character on: the header's 54 bytes are 72 characters) secret.
SecretBytes unencryptedText() {
  SecretBytes text = must(testKey().MarshalText(), "marshal");
  const std::size_t section = SecretKeyRecord::kComment.size() + 72;
  secret(text.data() + section, text.size() - section);
  return text;
}

// The secret key loading sequence: decoded once, then opened.
PrivateKey load(std::string_view text, std::string_view pass) {
  const SecretKeyText decoded = SecretKeyText::Decode(text);
  if (!decoded.IsEncrypted()) return must(decoded.Unmarshal(), "unmarshal");
  return must(decoded.Decrypt(pass), "decrypt");
}

PrivateKey loadUnencrypted() {
  const SecretBytes text = unencryptedText();
  PrivateKey key = load(AsText(text), {});
  requireTestKey(key, "unencrypted");
  return key;
}

PrivateKey loadEncrypted() {
  const std::string text =
      must(encryptKeyText("old password", testKey(), kSalt, kSmallOps, kSmallMem), "encrypt");
  const SecretBytes pass = password("old password");
  PrivateKey key = load(text, AsText(pass));
  requireTestKey(key, "encrypted");
  return key;
}

// A scratch directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ct_paths.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Written by write(2), whose buffer memcheck checks: a secret byte in what a
// command writes out is reported.
void writeFile(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  require(f != nullptr, "cannot create " + path);
  require(std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fclose(f) == 0,
          "cannot write " + path);
}

void sign() {
  const PrivateKey key = loadUnencrypted();
  const TempDir dir;
  const std::string file = dir.file("message.txt");
  writeFile(file, "one file, signed twice: the digest, then the trusted comment\n");

  // As -S does: the file through a Reader, then both signatures.
  FileStream stream = must(FileStream::Open(file), "open");
  std::unique_ptr<Reader> reader = NewReader(stream);
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    const ReadResult r = reader->Read(buffer);
    require(!r.error, "read failed");
    if (r.eof) break;
  }
  const std::string text =
      must(reader->SignWithComments(key, "timestamp:0\tfilename:message.txt", "untrusted"), "sign");
  writeFile(file + ".quorvan", text);
  require(stillSecret(key.Bytes().data(), 32), "sign: the seed came out public");

  const Signature sig = must(SignatureFromFile(file + ".quorvan"), "read the signature");
  must(VerifyFile(key.Public(), file, sig, Accept::PrehashedOnly), "verify");
}

void change() {
  const PrivateKey key = loadEncrypted();
  const TempDir dir;

  // -C: the key under a new password; the text is all ciphertext and header.
  const SecretBytes newPass = password("new password");
  const std::string encrypted =
      must(encryptKeyText(AsText(newPass), key, kSalt, kSmallOps, kSmallMem), "encrypt");
  writeFile(dir.file("key"), encrypted);
  requireTestKey(load(encrypted, AsText(password("new password"))), "change");

  // -C -W: the key in the clear; that text is the secret itself, written to
  // the key file by the command, and looked at here only once it is made.
  SecretBytes clear = must(key.MarshalText(), "marshal");
  require(stillSecret(clear.data(), clear.size()), "change -W: the text came out public");
  reveal(clear.data(), clear.size());
  const SecretBytes expected = must(testKey().MarshalText(), "marshal");
  require(clear == expected, "change -W: a different text came out");
}

void generate() {
  SeedStream seed(true);
  const KeyPair pair = must(GenerateKey(seed), "generate");
  requireTestKey(pair.privateKey, "generate");
  const TempDir dir;
  writeFile(dir.file("key.pub"), must(pair.publicKey.MarshalText(), "marshal public key"));

  const SecretBytes pass = password("password");
  writeFile(
      dir.file("key"),
      must(encryptKeyText(AsText(pass), pair.privateKey, kSalt, kSmallOps, kSmallMem), "encrypt"));
  // -G -W: as with -C -W.
  SecretBytes clear = must(pair.privateKey.MarshalText(), "marshal");
  require(stillSecret(clear.data(), clear.size()), "generate -W: the text came out public");
}

}  // namespace

int main(int argc, char** argv) {
  // Outside valgrind nothing is checked; a pass there would prove nothing.
  if (RUNNING_ON_VALGRIND == 0) fail("run me under valgrind --tool=memcheck");
  const std::string_view path = argc == 2 ? argv[1] : "";
  if (path == "unencrypted") {
    loadUnencrypted();
  } else if (path == "encrypted") {
    loadEncrypted();
  } else if (path == "sign") {
    sign();
  } else if (path == "change") {
    change();
  } else if (path == "generate") {
    generate();
  } else {
    fail("usage: ct_paths unencrypted|encrypted|sign|change|generate");
  }
  return 0;
}
