// The library's use of the system's memory: page locks for secrets, and the
// large work area of the key derivation. memory_posix.cpp and
// memory_windows.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::sys {

// The size of a memory page.
std::size_t pageSize() noexcept;

// Keeps the n bytes of whole pages at page out of swap, as far as the
// system allows; a refusal leaves them usable and merely unlocked.
void lockPages(const void* page, std::size_t n) noexcept;
void unlockPages(const void* page, std::size_t n) noexcept;

// Zero-filled memory for the key derivation, given back to the system when
// the object goes. It is kept out of core dumps, and from 2 MiB on its data
// starts on a 2 MiB boundary with huge pages asked for where the system has
// them: with small pages the 1 GiB table costs a quarter of a million page
// faults, and its random walk misses the TLB at nearly every step. The page
// after the data's last page cannot be touched: an overrun crashes.
class WorkArea {
 public:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  explicit WorkArea(std::size_t size) noexcept;
  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  std::uint8_t* data() const noexcept { return data_; }
  // 0, or the errno value of the failure (ENOMEM).
  int error() const noexcept { return error_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  int error_ = 0;
};

// Faults in the pages of n bytes at p as writes would, without writing, in
// one call. False where the system has no such call: the caller then
// touches the pages itself.
bool populate(void* p, std::size_t n) noexcept;

// While it lives, the calling thread takes no signals, so that a thread it
// starts meanwhile leaves them all to the caller's thread. Nothing to do
// where signals are not delivered to threads.
class SignalsBlocked {
 public:
  SignalsBlocked() noexcept;
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  alignas(8) unsigned char previous_[128] = {};  // the mask to restore
  bool restore_ = false;
};

}  // namespace quorvane::sys
