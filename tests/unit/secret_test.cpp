// Secrets in memory: no freed block keeps a copy of a secret key, and the
// buffers that hold secrets stay locked in RAM while they live.
#include "quorvane/secret.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base64.hpp"
#include "bytes.hpp"
#include "encrypt.hpp"
#include "key_record.hpp"
#include "quorvane/private_key.hpp"
#include "test_files.hpp"

#if defined(_WIN32)
#define malloc_usable_size _msize  // the size of a block malloc gave
#endif

// Every block given back through operator delete is searched for the
// watched secret before it goes back to malloc. The replacements cover the
// forms std::allocator and unique_ptr use; array and aligned forms keep the
// runtime's own (they allocate and free in pairs of their own).
namespace {

std::atomic<const std::uint8_t*> watched{nullptr};
constexpr std::size_t kWatchedSize = 32;
std::atomic<int> freedCopies{0};

void inspect(const void* p, std::size_t n) noexcept {
  const std::uint8_t* w = watched.load();
  if (w == nullptr || p == nullptr || n < kWatchedSize) return;
  const auto* b = static_cast<const std::uint8_t*>(p);
  if (std::search(b, b + n, w, w + kWatchedSize) != b + n) ++freedCopies;
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept {
  if (p != nullptr) inspect(p, malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t n) noexcept {
  inspect(p, n);
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace quorvane {
namespace {

// Counts the freed blocks that held the first 32 bytes of key (its seed)
// while fn runs.
int freedCopiesOfSeed(const PrivateKey& key, const std::function<void()>& fn) {
  static std::array<std::uint8_t, kWatchedSize> seed;
  std::copy_n(key.Bytes().data(), kWatchedSize, seed.begin());
  freedCopies = 0;
  watched = seed.data();
  fn();
  watched = nullptr;
  return freedCopies.load();
}

PrivateKey testKey() {
  Result<KeyPair> pair = GenerateKey(SystemRandom());
  EXPECT_TRUE(pair.ok());
  return pair.ok() ? pair->privateKey : PrivateKey{};
}

// An encrypted key text whose derivation costs a few milliseconds.
std::string cheapEncrypted(std::string_view password, const PrivateKey& key) {
  constexpr std::uint64_t kOps = 32768, kMem = 33554432;  // N = 1024
  const std::array<std::uint8_t, SecretKeyRecord::kSaltSize> salt{};
  return encryptKeyText(password, key, salt, kOps, kMem).value();
}

TEST(SecretMemory, NoFreedBlockKeepsTheSecretKey) {
  const PrivateKey key = testKey();
  const std::string plain(AsText(key.MarshalText().value()));
  const std::string encrypted = cheapEncrypted("pw", key);
  const testing::TempDir dir;
  const std::string plainFile = dir.write("plain.key", plain);
  const std::string encryptedFile = dir.write("encrypted.key", encrypted);
  struct {
    const char* name;
    std::function<void()> fn;
    int want;
  } cases[] = {
      // The watch itself: a plain vector that held the seed is seen.
      {"a plain vector (the watch works)",
       [&] {
         std::vector<std::uint8_t> v(key.Bytes().data(), key.Bytes().data() + 64);
         asm volatile("" : : "r"(v.data()) : "memory");  // kept, not optimised away
       },
       1},
      {"DecryptKey of an unencrypted key", [&] { (void)DecryptKey("pw", plain); }, 0},
      {"DecryptKey with the right password", [&] { ASSERT_TRUE(DecryptKey("pw", encrypted)); }, 0},
      {"DecryptKey with a wrong password", [&] { (void)DecryptKey("wrong", encrypted); }, 0},
      {"unencrypted key parsed", [&] { ASSERT_TRUE(PrivateKey().UnmarshalText(plain)); }, 0},
      {"unencrypted key rendered", [&] { ASSERT_TRUE(key.MarshalText()); }, 0},
      {"encryption tested", [&] { (void)IsEncrypted(plain); }, 0},
      {"unencrypted key file loaded", [&] { ASSERT_TRUE(PrivateKeyFromFile(plainFile, "")); }, 0},
      {"encrypted key file loaded", [&] { ASSERT_TRUE(PrivateKeyFromFile(encryptedFile, "pw")); }, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(freedCopiesOfSeed(key, k.fn), k.want);
  }
}

// Why the lock tests cannot look here.
constexpr const char* kNoLockCheck =
    "no locked pages to see: this process may not lock memory, or the system gives no account "
    "of them (Linux's /proc/self/smaps)";

#if defined(__linux__)
// Whether the page at p is locked in RAM, from the kernel's own account:
// locking splits a mapping, and the part locked carries the flag "lo".
bool isLocked(const void* p) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= addr && addr < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return (line + " ").find(" lo ") != std::string::npos;
    }
  }
  ADD_FAILURE() << "no mapping holds " << p;
  return false;
}

// Locking is best effort; where this process may lock nothing, there is
// nothing to see. (AddressSanitizer turns mlock into a no-op that succeeds.)
bool canLock() {
  alignas(4096) static char probe[4096];
  if (::mlock(probe, sizeof probe) != 0) return false;
  const bool locked = isLocked(probe);
  ::munlock(probe, sizeof probe);
  return locked;
}
#else
bool isLocked(const void*) { return false; }
bool canLock() { return false; }
#endif

TEST(SecretMemory, BuffersAreLockedWhileTheyLive) {
  if (!canLock()) GTEST_SKIP() << kNoLockCheck;
  const void* heapBytes = nullptr;
  {
    SecretBytes bytes(100, 1);
    heapBytes = bytes.data();
    EXPECT_TRUE(isLocked(bytes.data())) << "growable secret";
    bytes.resize(5000);  // moved to a new block, locked in turn
    EXPECT_TRUE(isLocked(bytes.data())) << "grown secret";
    EXPECT_TRUE(isLocked(bytes.data() + 4999)) << "grown secret's end";

    auto onHeap = std::make_unique<SecretArray<64>>();
    EXPECT_TRUE(isLocked(onHeap->data())) << "fixed secret on the heap";
    SecretArray<104> onStack;
    EXPECT_TRUE(isLocked(onStack.data())) << "fixed secret on the stack";
    SecretArray<104> copy(onStack);
    EXPECT_TRUE(isLocked(copy.data())) << "copy of a fixed secret";
  }
  EXPECT_FALSE(isLocked(heapBytes)) << "unlocked when freed";
}

TEST(SecretMemory, SharedPageStaysLockedUntilItsLastSecretGoes) {
  if (!canLock()) GTEST_SKIP() << kNoLockCheck;
  alignas(4096) static std::uint8_t page[4096];
  auto* first = new (page) SecretArray<64>();
  auto* second = new (page + 2048) SecretArray<64>();
  EXPECT_TRUE(isLocked(page));
  first->~SecretArray();
  EXPECT_TRUE(isLocked(page)) << "the second secret still lives";
  second->~SecretArray();
  EXPECT_FALSE(isLocked(page));
}

// Reads the salt for EncryptKey after noting whether the password is locked,
// then fails, so that no derivation runs.
class Observer final : public Stream {
 public:
  explicit Observer(const std::string& password) : password_(password) {}
  ReadResult Read(std::span<std::uint8_t>) override {
    passwordLocked = isLocked(password_.data());
    return {0, false, Error("enough")};
  }
  bool passwordLocked = false;

 private:
  const std::string& password_;
};

TEST(SecretMemory, PasswordIsLockedWhileTheKeyIsEncrypted) {
  if (!canLock()) GTEST_SKIP() << kNoLockCheck;
  const PrivateKey key = testKey();
  const std::string password(64, 'p');  // on the heap, not in the string itself
  Observer observer(password);
  Result<std::string> text = EncryptKey(password, key, observer);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "enough");
  EXPECT_TRUE(observer.passwordLocked);
  EXPECT_FALSE(isLocked(password.data())) << "unlocked afterwards";
}

TEST(SecretCompare, EqualOnlyForTheSameBytesOfTheSameLength) {
  const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> a, b;
    bool equal;
  };
  const Case cases[] = {
      {"same bytes", abc, abc, true},
      {"both empty", {}, {}, true},
      {"last byte differs", abc, {'a', 'b', 'd'}, false},
      {"first byte differs", abc, {'x', 'b', 'c'}, false},
      {"a prefix", abc, {'a', 'b'}, false},
      {"empty against some", {}, abc, false},
      {"zero bytes against none", {0}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.equal) << c.what;
    EXPECT_EQ(ConstantTimeEqual(c.b, c.a), c.equal) << c.what << ", swapped";
  }
}

}  // namespace
}  // namespace quorvane
