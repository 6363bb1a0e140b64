#include "drain.hpp"

#include <memory>

namespace quorvane::cmd {

namespace {

// Large enough that the per-call cost vanishes next to hashing, small
// enough to stay in the L2 cache between the read and the hash.
constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

// The block starts on a page boundary. The system copies the file's cached
// pages into it, and a buffer that starts 16 bytes into a page (where
// malloc puts blocks this large) puts each store 16 bytes after the load
// before it within the page: on an AMD EPYC (Zen 3) that copy took four
// times the system time, 0.45 s against 0.11 s per GiB (bench/commands.sh).
struct alignas(4096) Page {
  std::uint8_t bytes[4096];
};

}  // namespace

Status drain(Stream& stream, const BlockSink& sink) {
  // Left uninitialised: zeroing it would touch every page even when the
  // file is a few bytes long.
  std::unique_ptr<Page[]> pages(new Page[kBlockSize / sizeof(Page)]);
  auto* buffer = reinterpret_cast<std::uint8_t*>(pages.get());
  for (;;) {
    ReadResult r = stream.Read(std::span<std::uint8_t>(buffer, kBlockSize));
    if (r.n > 0 && sink) {
      Status s = sink(std::span<const std::uint8_t>(buffer, r.n));
      if (!s) return s;
    }
    if (r.error) return *r.error;
    if (r.eof) return {};
  }
}

}  // namespace quorvane::cmd
