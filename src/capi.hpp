// What the C interface's files share: the blocks that quorvane_free()
// takes back, the per-thread message, one mapping from errors to status
// codes, and the guard that keeps every exception on this side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/quorvane.h"
#include "quorvane/result.hpp"
#include "quorvane/trusted_keys.hpp"

namespace quorvane::capi {

// What a block holds, so that a handle of one type passed for another is
// refused instead of misread.
enum class BlockKind : std::uint32_t { Buffer = 1, PublicKey, SecretKey, Verified, TrustedKeys };

// The header in front of every block handed out: the payload follows it,
// aligned for any type.
struct alignas(std::max_align_t) BlockHeader {
  std::uint64_t magic;
  BlockKind kind;
  std::size_t size;                  // payload bytes, all wiped on free
  void (*destroy)(void*) noexcept;   // the payload's destructor, or null
};
inline constexpr std::uint64_t kBlockMagic = 0x71766e6b626c6f63;  // "qvnkbloc"

// Raw payload of size bytes, or null without memory.
void* allocateBlock(BlockKind kind, std::size_t size, void (*destroy)(void*) noexcept) noexcept;

// The header of a payload handed out earlier.
inline BlockHeader* headerOf(void* payload) noexcept {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(payload) - sizeof(BlockHeader));
}
inline const BlockHeader* headerOf(const void* payload) noexcept {
  return reinterpret_cast<const BlockHeader*>(static_cast<const char*>(payload) -
                                              sizeof(BlockHeader));
}

// A new handle of type T, built from args; null without memory (the
// constructor's bad_alloc is the caller's guard's to catch).
template <class T, class... Args>
T* makeHandle(Args&&... args) {
  void* p = allocateBlock(T::kKind, sizeof(T), [](void* q) noexcept { static_cast<T*>(q)->~T(); });
  if (p == nullptr) throw std::bad_alloc();
  try {
    return new (p) T(std::forward<Args>(args)...);
  } catch (...) {
    headerOf(p)->destroy = nullptr;
    quorvane_free(p);
    throw;
  }
}

// The handle behind h when it is one of type T, else null.
template <class T>
const T* handle(const T* h) noexcept {
  if (h == nullptr) return nullptr;
  const BlockHeader* header = headerOf(h);
  if (header->magic != kBlockMagic || header->kind != T::kKind) return nullptr;
  return h;
}

// A NUL-terminated copy of bytes in a block of its own, for the caller to free.
char* copyOut(std::string_view bytes);

// Records the outcome of a call on this thread and returns its status.
quorvane_status fail(quorvane_status status, std::string_view message, int systemError = 0) noexcept;
quorvane_status succeed() noexcept;

// The status of a library error. The error's kind decides; an error of no
// particular kind is told by its system error number (a lack of memory, a
// system call), else it is what the calling operation fails with when it
// fails for no other reason (fallback).
quorvane_status statusOf(const Error& error, quorvane_status fallback) noexcept;
quorvane_status fail(const Error& error, quorvane_status fallback) noexcept;

inline quorvane_status invalidArgument(std::string_view what) noexcept {
  return fail(QUORVANE_ERROR_INVALID_ARGUMENT, what);
}

// Runs f, which returns a status; whatever it throws ends here.
template <class F>
quorvane_status guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (...) {
    return fail(QUORVANE_ERROR_OTHER, "quorvane: internal error");
  }
  return fail(QUORVANE_ERROR_NO_MEMORY, "quorvane: Cannot allocate memory");
}

// A byte string given as pointer and length: null only with length 0.
inline bool validBytes(const void* p, std::size_t n) noexcept { return p != nullptr || n == 0; }

inline std::string_view bytesOf(const void* p, std::size_t n) noexcept {
  return n == 0 ? std::string_view() : std::string_view(static_cast<const char*>(p), n);
}

// Sets an output pointer to null first, so that it holds nothing stale on
// any failure.
template <class T>
void clear(T** out) noexcept {
  if (out != nullptr) *out = nullptr;
}

}  // namespace quorvane::capi

// The handles, behind the names the header declares.
struct quorvane_public_key {
  static constexpr quorvane::capi::BlockKind kKind = quorvane::capi::BlockKind::PublicKey;
  quorvane::PublicKey key;
};

struct quorvane_secret_key {
  static constexpr quorvane::capi::BlockKind kKind = quorvane::capi::BlockKind::SecretKey;
  quorvane::PrivateKey key;  // wipes itself; its block is wiped again when freed
};

struct quorvane_verified {
  static constexpr quorvane::capi::BlockKind kKind = quorvane::capi::BlockKind::Verified;
  bool prehashed = false;
  std::uint64_t keyId = 0;
  std::string trustedComment;
  bool named = false;  // a key of a trusted key set vouched
  std::string keyName;
};

struct quorvane_trusted_keys {
  static constexpr quorvane::capi::BlockKind kKind = quorvane::capi::BlockKind::TrustedKeys;
  quorvane::TrustedKeySet keys;
};
