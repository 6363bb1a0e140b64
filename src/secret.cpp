#include "quorvane/secret.hpp"

#include <sodium.h>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <map>
#include <mutex>
#include <new>

namespace quorvane {

void SecureWipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

#if defined(__unix__)

namespace {

// The kernel keeps no count of its own: unlocking a page unlocks it for
// every secret on it. So each page locked here counts the secrets that use
// it and is unlocked with the last of them.
struct PageLocks {
  std::mutex mutex;
  std::map<const char*, std::size_t> users;
};

PageLocks* pageLocks() noexcept {
  // Never destroyed: a secret in a static object may go after every
  // destructor has run. Without memory for it nothing is locked.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): shared by design
  static PageLocks* const locks = new (std::nothrow) PageLocks;
  return locks;
}

std::size_t pageSize() noexcept {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Calls f with the start of each page that n bytes at p touch.
template <class F>
void forEachPage(const void* p, std::size_t n, F f) {
  const std::size_t size = pageSize();
  const auto* start = static_cast<const char*>(p);
  const char* end = start + n;
  for (const char* page = start - reinterpret_cast<std::uintptr_t>(start) % size; page < end;
       page += size) {
    f(page);
  }
}

}  // namespace

void LockMemory(const void* p, std::size_t n) noexcept {
  PageLocks* locks = pageLocks();
  if (p == nullptr || n == 0 || n > MaxLockedSize || locks == nullptr) return;
  try {
    std::lock_guard<std::mutex> guard(locks->mutex);
    forEachPage(p, n, [&](const char* page) {
      // A refused lock still counts its user, so that the counts match the
      // unlocks to come.
      if (locks->users[page]++ == 0) (void)::mlock(page, pageSize());
    });
  } catch (...) {
    // No memory for the count: the rest of the range stays unlocked.
  }
}

void UnlockMemory(const void* p, std::size_t n) noexcept {
  PageLocks* locks = pageLocks();
  if (p == nullptr || n == 0 || n > MaxLockedSize || locks == nullptr) return;
  try {
    std::lock_guard<std::mutex> guard(locks->mutex);
    forEachPage(p, n, [&](const char* page) {
      auto it = locks->users.find(page);
      if (it == locks->users.end()) return;
      if (--it->second == 0) {
        (void)::munlock(page, pageSize());
        locks->users.erase(it);
      }
    });
  } catch (...) {
    // Only the mutex can throw here; the pages then stay locked.
  }
}

#else

void LockMemory(const void*, std::size_t) noexcept {}
void UnlockMemory(const void*, std::size_t) noexcept {}

#endif

}  // namespace quorvane
