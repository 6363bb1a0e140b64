/*
 * Reads bytes from files, descriptors and the system's random source through the Stream interface,
 * and fills whole buffers from any such stream. The file and descriptor streams share one helper,
 * which turns the outcome of sys::readSome into a ReadResult. A FileStream closes its handle when
 * it goes; a move leaves kNoFile behind, so the handle is closed once.
 */
#include "quorvane/stream.hpp"

#include <sodium.h>

#include <utility>

#include "nothrow.hpp"
#include "progress.hpp"
#include "sodium.hpp"
#include "sys/files.hpp"

namespace quorvane {

namespace {

ReadResult readFrom(sys::FileHandle file, std::span<std::uint8_t> buffer, std::string_view name) {
  Result<std::size_t> n = sys::readSome(file, buffer, name);
  if (!n) return {0, false, n.error()};
  // readSome gives 0 for an empty buffer too, so 0 means the end of the file only when there was
  // room for a byte.
  return {*n, *n == 0 && !buffer.empty(), std::nullopt};
}

}  // namespace

FileStream::FileStream(std::intptr_t handle, std::string&& name) noexcept
    : handle_(handle), name_(std::move(name)) {}

Result<FileStream> FileStream::Open(const std::string& path) noexcept {
  return nothrow([&]() -> Result<FileStream> {
    std::string name = path;  // before the open, so that nothing can fail after it
    Result<sys::FileHandle> file = sys::openRead(path);
    if (!file) return file.error();
    return FileStream(*file, std::move(name));
  });
}

FileStream::FileStream(FileStream&& other) noexcept
    : handle_(std::exchange(other.handle_, sys::kNoFile)), name_(std::move(other.name_)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed before the other's handle replaces it; without the check
    // above, a self-move would close the handle it keeps.
    sys::closeFile(handle_);
    handle_ = std::exchange(other.handle_, sys::kNoFile);
    name_ = std::move(other.name_);
  }
  return *this;
}

FileStream::~FileStream() { sys::closeFile(handle_); }

ReadResult FileStream::Read(std::span<std::uint8_t> buffer) {
  if (handle_ == sys::kNoFile) return {0, true, std::nullopt};
  return readFrom(handle_, buffer, name_);
}

#if defined(__unix__) || defined(__APPLE__)
ReadResult DescriptorStream::Read(std::span<std::uint8_t> buffer) {
  return readFrom(fd_, buffer, name_);
}
#endif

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
  return nothrow([&]() -> Status {
    std::size_t got = 0;
    int emptyReads = 0;
    while (got < buffer.size()) {
      ReadResult r = stream.Read(buffer.subspan(got));
      if (std::optional<Error> stuck = noProgress(r, buffer.size() - got, emptyReads)) {
        r.error = stuck;
      }
      // Bytes count before the error or end that came with them: with 32 wanted and 20 already
      // read, 12 more together with eof still succeed.
      got += r.n;
      if (got >= buffer.size()) break;
      if (r.error) return *r.error;
      if (r.eof) return Error(got == 0 ? "EOF" : "unexpected EOF");
    }
    return {};
  });
}

}  // namespace quorvane
