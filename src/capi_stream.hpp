// A caller's read callback as a library Stream, for the C interface's
// stream calls.
#pragma once

#include <cstdint>
#include <span>

#include "capi.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::capi {

class CallbackStream final : public Stream {
 public:
  CallbackStream(quorvane_read_fn read, void* context) noexcept : read_(read), context_(context) {}

  // 0 from the callback is the end; a negative count its failure. A count
  // larger than the buffer is the caller's bug: tellable apart afterwards
  // by overran(), so that it is reported as a misuse, not as bad data.
  ReadResult Read(std::span<std::uint8_t> buffer) override {
    const std::int64_t n = read_(context_, buffer.data(), buffer.size());
    if (n < 0) return {0, false, Error(ErrorKind::Io, "quorvane: the read callback failed")};
    if (static_cast<std::uint64_t>(n) > buffer.size()) {
      overran_ = true;
      return {0, false,
              Error("quorvane: the read callback returned more bytes than it was asked for")};
    }
    if (n == 0) return {0, true, {}};
    return {static_cast<std::size_t>(n), false, {}};
  }

  bool overran() const noexcept { return overran_; }

 private:
  quorvane_read_fn read_;
  void* context_;
  bool overran_ = false;
};

}  // namespace quorvane::capi
