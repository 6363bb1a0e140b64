/*
 * Provides byte streams over files, descriptors and the system's random source, and a helper that
 * fills a whole buffer from any stream. A FileStream owns its handle from Open until it is
 * destroyed or moved from; each read only borrows that handle through readFrom, and closeHandle
 * gives it up.
 */
#include "quorvane/stream.hpp"

#include <sodium.h>

#include <utility>

#include "nothrow.hpp"
#include "progress.hpp"
#include "sodium.hpp"
#include "sys/errors.hpp"
#include "sys/file.hpp"
#include "sys/read.hpp"

namespace quorvane {

namespace {

// Marks a stream that owns no file, as after a move.
constexpr std::intptr_t kNoFile = -1;

// A read of the open file handle as the system layer's streams read, with an
// errno value for an error's code on every system.
ReadResult readFrom(std::intptr_t handle, std::span<std::uint8_t> buffer, std::string_view name) {
#ifdef _WIN32
  // Borrowed, so the handle stays open when this local object goes and the next read can use it.
  sys::File file = sys::File::borrow(reinterpret_cast<sys::File::Native>(handle));
#else
  sys::File file = sys::File::borrow(static_cast<sys::File::Native>(handle));
#endif
  ReadResult r = sys::readStream(file, buffer, name);
  if (r.error) r.error = sys::withErrno(std::move(*r.error));
  return r;
}

void closeHandle(std::intptr_t handle) noexcept {
  if (handle == kNoFile) return;
#ifdef _WIN32
  // Unlike borrow in readFrom, this constructor takes the handle over.
  sys::File owned(reinterpret_cast<sys::File::Native>(handle));
#else
  sys::File owned(static_cast<sys::File::Native>(handle));
#endif
  owned.close();
}

}  // namespace

// Must not throw: in Open the handle has no other owner between release() and this constructor.
FileStream::FileStream(std::intptr_t handle, std::string&& name) noexcept
    : handle_(handle), name_(std::move(name)) {}

Result<FileStream> FileStream::Open(const std::string& path) noexcept {
  return nothrow([&]() -> Result<FileStream> {
    std::string name = path;  // before the open, so that nothing can fail after it
    Result<sys::File> file = sys::openFile(path, sys::OpenMode::ReadNoDirectory);
    if (!file) return sys::withErrno(file.error());
    // The handle passes to the stream, which closes it.
    const sys::File::Native handle = file->release();
#ifdef _WIN32
    return FileStream(reinterpret_cast<std::intptr_t>(handle), std::move(name));
#else
    return FileStream(static_cast<std::intptr_t>(handle), std::move(name));
#endif
  });
}

FileStream::FileStream(FileStream&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoFile)), name_(std::move(other.name_)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  // Without this test, self-assignment would close the file and then store the closed handle
  // again, to be closed a second time by the destructor.
  if (this != &other) {
    closeHandle(handle_);
    handle_ = std::exchange(other.handle_, kNoFile);
    name_ = std::move(other.name_);
  }
  return *this;
}

FileStream::~FileStream() { closeHandle(handle_); }

ReadResult FileStream::Read(std::span<std::uint8_t> buffer) {
  // A stream that was moved from reads as already ended, not as an error.
  if (handle_ == kNoFile) return {0, true, std::nullopt};
  return readFrom(handle_, buffer, name_);
}

#if defined(__unix__) || defined(__APPLE__)
ReadResult DescriptorStream::Read(std::span<std::uint8_t> buffer) {
  return readFrom(fd_, buffer, name_);
}
#endif

namespace {

// Fills the whole buffer on each read and never reports an end, so a loop that reads until the end
// would not finish.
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
      // emptyReads lives outside the loop so that the count carries over from one read to the
      // next.
      if (std::optional<Error> stuck = noProgress(r, buffer.size() - got, emptyReads)) {
        r.error = stuck;
      }
      got += r.n;
      // A full buffer wins over an error or end that arrives with its last bytes. For 32 bytes
      // wanted, 32 with an end succeed, 20 give "unexpected EOF" and none "EOF"; an empty buffer
      // succeeds without a read.
      if (got >= buffer.size()) break;
      if (r.error) return *r.error;
      if (r.eof) return Error(got == 0 ? "EOF" : "unexpected EOF");
    }
    return {};
  });
}

}  // namespace quorvane
