// Owning buffers for secrets: seeds, secret keys, decrypted key sections,
// key streams and passwords. Every buffer is wiped before its memory is
// given back, whichever way its owner goes (return, error, exception).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quorvane {

// Overwrites n bytes at p with zeros in a way the compiler cannot drop.
void SecureWipe(void* p, std::size_t n) noexcept;

// Allocator that wipes every block before freeing it, so vectors that grow
// leave no copies of their old contents behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    SecureWipe(p, n * sizeof(T));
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

// A fixed-size secret that wipes itself when it goes out of scope.
template <std::size_t N>
struct SecretArray {
  std::array<std::uint8_t, N> bytes{};

  SecretArray() = default;
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { SecureWipe(bytes.data(), N); }

  std::uint8_t* data() noexcept { return bytes.data(); }
  const std::uint8_t* data() const noexcept { return bytes.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes[i]; }
};

}  // namespace quorvane
