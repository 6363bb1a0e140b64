// Owning buffers for secrets: seeds, secret keys, decrypted key sections,
// key streams and passwords. Every buffer is locked in RAM while it lives,
// where the system allows it, and wiped before its memory is given back,
// whichever way its owner goes (return, error, exception).
#pragma once

#include "quorvane/cxx20.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "quorvane/export.h"

namespace quorvane {

// Overwrites n bytes at p with zeros in a way the compiler cannot drop.
QUORVANE_EXPORT void SecureWipe(void* p, std::size_t n) noexcept;

// Whether a and b hold the same bytes, in a time that depends on their
// lengths alone, never on where they first differ (two passwords typed to
// confirm each other, say). Lengths are not hidden.
QUORVANE_EXPORT bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// Keeps the pages holding n bytes at p out of swap until the matching
// UnlockMemory, as far as the system allows (best effort: a refusal, such as
// a lock limit reached, leaves the memory usable and merely unlocked). A page
// shared by several locked ranges stays locked until the last of them is
// unlocked. Ranges above MaxLockedSize are left alone: secrets are small, and
// locking a large work area would only exhaust the limit.
inline constexpr std::size_t MaxLockedSize = std::size_t{64} << 10;
#if defined(__GNUC__) && !defined(__clang__)
// Only the address is used, so fresh memory is not taken for a read of
// uninitialised bytes.
#define QUORVANE_ADDRESS_ONLY __attribute__((access(none, 1)))
#else
#define QUORVANE_ADDRESS_ONLY
#endif
QUORVANE_ADDRESS_ONLY QUORVANE_EXPORT void LockMemory(const void* p, std::size_t n) noexcept;
QUORVANE_ADDRESS_ONLY QUORVANE_EXPORT void UnlockMemory(const void* p, std::size_t n) noexcept;

// Allocator that locks every block while it is in use and wipes it before
// freeing it, so vectors that grow leave no copies of their old contents
// behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>{}.allocate(n);
    LockMemory(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t n) noexcept {
    SecureWipe(p, n * sizeof(T));
    UnlockMemory(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// A growable secret byte string (a password, a secret key file's text).
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline std::string_view AsText(const SecretBytes& b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A fixed-size secret, locked in RAM while it lives, that wipes itself when
// it goes out of scope.
template <std::size_t N>
struct SecretArray {
  std::array<std::uint8_t, N> bytes{};

  SecretArray() noexcept { LockMemory(bytes.data(), N); }
  SecretArray(const SecretArray& other) noexcept : bytes(other.bytes) { LockMemory(bytes.data(), N); }
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() {
    SecureWipe(bytes.data(), N);
    UnlockMemory(bytes.data(), N);
  }

  std::uint8_t* data() noexcept { return bytes.data(); }
  const std::uint8_t* data() const noexcept { return bytes.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes[i]; }
};

}  // namespace quorvane
