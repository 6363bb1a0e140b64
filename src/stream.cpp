#include "quorvane/stream.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sodium.hpp"

namespace quorvane {

ReadResult FileStream::Read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return {};
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return {static_cast<std::size_t>(n), false, std::nullopt};
    if (n == 0) return {0, true, std::nullopt};
    const int err = errno;
    if (err == EINTR) continue;
    return {0, false, Error("read " + name_ + ": " + std::strerror(err), err)};
  }
}

namespace {

class RandomStream final : public Stream {
 public:
  ReadResult Read(std::span<std::uint8_t> buffer) override {
    randombytes_buf(buffer.data(), buffer.size());
    return {buffer.size(), false, std::nullopt};
  }
};

}  // namespace

Stream& SystemRandom() {
  initSodium();
  static RandomStream stream;
  return stream;
}

Status ReadFull(Stream& stream, std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    ReadResult r = stream.Read(buffer.subspan(got));
    got += r.n;
    if (got >= buffer.size()) break;
    if (r.error) return *r.error;
    if (r.eof) return Error(got == 0 ? "EOF" : "unexpected EOF");
  }
  return {};
}

}  // namespace quorvane
