#include "quorvane/secret.hpp"

#include <sodium.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <new>

#include "sys/memory.hpp"

namespace quorvane {

void SecureWipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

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

// Calls f with the start of each page that n bytes at p touch.
template <class F>
void forEachPage(const void* p, std::size_t n, F f) {
  const std::size_t size = sys::pageSize();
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
      if (locks->users[page]++ == 0) sys::lockPages(page, sys::pageSize());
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
        sys::unlockPages(page, sys::pageSize());
        locks->users.erase(it);
      }
    });
  } catch (...) {
    // Only the mutex can throw here; the pages then stay locked.
  }
}

}  // namespace quorvane
