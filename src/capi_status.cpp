// The C interface's status codes, its per-thread message and its memory:
// the one place that maps the library's errors to status codes, and the one
// free call.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capi.hpp"
#include "quorvane/secret.hpp"
#include "quorvane/version.hpp"

namespace quorvane::capi {
namespace {

// The last outcome on this thread. A message that no memory is left to copy
// is replaced by a fixed text, so that recording never fails.
struct LastOutcome {
  std::string text;
  const char* fixed = nullptr;
  int systemError = 0;
};

LastOutcome& last() noexcept {
  thread_local LastOutcome outcome;
  return outcome;
}

}  // namespace

quorvane_status fail(quorvane_status status, std::string_view message, int systemError) noexcept {
  LastOutcome& o = last();
  o.systemError = systemError;
  try {
    o.text.assign(message);
    o.fixed = nullptr;
  } catch (...) {
    o.fixed = "quorvane: Cannot allocate memory";
  }
  return status;
}

quorvane_status succeed() noexcept {
  LastOutcome& o = last();
  o.text.clear();
  o.fixed = nullptr;
  o.systemError = 0;
  return QUORVANE_OK;
}

quorvane_status statusOf(const Error& error, quorvane_status fallback) noexcept {
  switch (error.kind()) {
    case ErrorKind::Other:
      break;
    case ErrorKind::Io:
      return error.code() == ENOMEM ? QUORVANE_ERROR_NO_MEMORY : QUORVANE_ERROR_IO;
    case ErrorKind::MalformedInput:
      return QUORVANE_ERROR_MALFORMED_INPUT;
    case ErrorKind::BadSignature:
      return QUORVANE_ERROR_BAD_SIGNATURE;
    case ErrorKind::KeyIdMismatch:
      return QUORVANE_ERROR_KEY_ID_MISMATCH;
    case ErrorKind::UnknownKey:
      return QUORVANE_ERROR_UNKNOWN_KEY;
    case ErrorKind::RevokedKey:
      return QUORVANE_ERROR_REVOKED_KEY;
    case ErrorKind::OutsideValidity:
      return QUORVANE_ERROR_OUTSIDE_VALIDITY;
    case ErrorKind::WrongPassword:
      return QUORVANE_ERROR_WRONG_PASSWORD;
    case ErrorKind::LegacyRefused:
      return QUORVANE_ERROR_LEGACY_REFUSED;
  }
  if (error.code() == ENOMEM) return QUORVANE_ERROR_NO_MEMORY;
  if (error.code() != 0) return QUORVANE_ERROR_IO;
  return fallback;
}

quorvane_status fail(const Error& error, quorvane_status fallback) noexcept {
  return fail(statusOf(error, fallback), error.text(), error.code());
}

void* allocateBlock(BlockKind kind, std::size_t size, void (*destroy)(void*) noexcept) noexcept {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  // The C caller owns the block and gives it back through quorvane_free.
  void* raw = std::malloc(sizeof(BlockHeader) + size);  // NOLINT(cppcoreguidelines-no-malloc)
  if (raw == nullptr) return nullptr;
  auto* header = new (raw) BlockHeader{kBlockMagic, kind, size, destroy};
  return header + 1;
}

char* copyOut(std::string_view bytes) {
  void* p = allocateBlock(BlockKind::Buffer, bytes.size() + 1, nullptr);
  if (p == nullptr) throw std::bad_alloc();
  char* out = static_cast<char*>(p);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  return out;
}

}  // namespace quorvane::capi

using namespace quorvane::capi;

extern "C" {

const char* quorvane_version(void) {
  // The version without the "v" that the program's version line shows.
  const char* v = quorvane::Version;
  return v[0] == 'v' ? v + 1 : v;
}

const char* quorvane_last_message(void) {
  const LastOutcome& o = last();
  return o.fixed != nullptr ? o.fixed : o.text.c_str();
}

int quorvane_last_system_error(void) { return last().systemError; }

const char* quorvane_status_name(int status) {
  switch (status) {
    case QUORVANE_OK: return "ok";
    case QUORVANE_ERROR_OTHER: return "other error";
    case QUORVANE_ERROR_IO: return "input/output error";
    case QUORVANE_ERROR_MALFORMED_INPUT: return "malformed input";
    case QUORVANE_ERROR_BAD_SIGNATURE: return "bad signature";
    case QUORVANE_ERROR_KEY_ID_MISMATCH: return "key ID mismatch";
    case QUORVANE_ERROR_UNKNOWN_KEY: return "unknown key";
    case QUORVANE_ERROR_REVOKED_KEY: return "revoked key";
    case QUORVANE_ERROR_OUTSIDE_VALIDITY: return "outside validity";
    case QUORVANE_ERROR_WRONG_PASSWORD: return "wrong password";
    case QUORVANE_ERROR_LEGACY_REFUSED: return "legacy signature refused";
    case QUORVANE_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case QUORVANE_ERROR_NO_MEMORY: return "out of memory";
    default: return "unknown status";
  }
}

void quorvane_free(void* p) {
  if (p == nullptr) return;
  BlockHeader* header = headerOf(p);
  if (header->magic != kBlockMagic) return;  // not ours, or freed already: left alone
  if (header->destroy != nullptr) header->destroy(p);
  const std::size_t total = sizeof(BlockHeader) + header->size;
  quorvane::SecureWipe(header, total);
  std::free(header);  // NOLINT(cppcoreguidelines-no-malloc): allocated by allocateBlock
}

}  // extern "C"
