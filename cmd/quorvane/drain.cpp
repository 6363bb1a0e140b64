#include "drain.hpp"

#include <memory>

namespace quorvane::cmd {

namespace {

// Large enough that the per-call cost vanishes next to hashing, small
// enough to stay in the L2 cache between the read and the hash.
constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

}  // namespace

Status drain(Stream& stream, const BlockSink& sink) {
  // Left uninitialised: zeroing it would touch every page even when the
  // file is a few bytes long.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBlockSize]);
  for (;;) {
    ReadResult r = stream.Read(std::span<std::uint8_t>(buffer.get(), kBlockSize));
    if (r.n > 0 && sink) {
      Status s = sink(std::span<const std::uint8_t>(buffer.get(), r.n));
      if (!s) return s;
    }
    if (r.error) return *r.error;
    if (r.eof) return {};
  }
}

}  // namespace quorvane::cmd
