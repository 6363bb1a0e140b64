// The byte-stream interface shared by files, the random source and the
// hashing Reader.
#pragma once

#include "quorvane/cxx20.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/export.h"
#include "quorvane/result.hpp"

namespace quorvane {

// The most a key file, a signature file or a password line may hold. Every
// valid key or signature text is under 2 KiB; the cap keeps a hostile input
// (a device, a huge file) from growing memory without bound.
inline constexpr std::size_t MaxTextSize = std::size_t{1} << 20;

// What one Read call produced. Bytes counted in n are valid even when an
// error or the end of the stream is reported together with them.
struct ReadResult {
  std::size_t n = 0;           // bytes placed at the start of the buffer
  bool eof = false;            // the stream has no more bytes
  std::optional<Error> error;  // a failure of the stream
};

// A readable byte stream. Read may return fewer bytes than asked for;
// a call that returns n == 0 without eof or error may be repeated.
class QUORVANE_EXPORT Stream {
 public:
  virtual ~Stream() = default;
  virtual ReadResult Read(std::span<std::uint8_t> buffer) = 0;
};

// A file opened for reading by path, in binary, and closed when the stream
// goes away (or is moved onto).
class QUORVANE_EXPORT FileStream final : public Stream {
 public:
  // Opens path (UTF-8). A file that cannot be opened gives the file
  // system's error ("open PATH: No such file or directory").
  static Result<FileStream> Open(const std::string& path) noexcept;

  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() override;

  // Errors read like "read PATH: Input/output error".
  ReadResult Read(std::span<std::uint8_t> buffer) override;

  // The path the file was opened by.
  const std::string& Name() const noexcept { return name_; }

 private:
  FileStream(std::intptr_t handle, std::string&& name) noexcept;

  std::intptr_t handle_;  // the system's own handle of the open file; -1 when none
  std::string name_;
};

#if defined(__unix__) || defined(__APPLE__)
// POSIX only: reads from an open file descriptor that the caller owns and
// closes. Errors read like "read NAME: Input/output error".
class QUORVANE_EXPORT DescriptorStream final : public Stream {
 public:
  DescriptorStream(int fd, std::string_view name) : fd_(fd), name_(name) {}
  ReadResult Read(std::span<std::uint8_t> buffer) override;

 private:
  int fd_;
  std::string name_;
};
#endif

// The system's cryptographically secure random source. Never ends.
QUORVANE_EXPORT Stream& SystemRandom();

// Fills the whole buffer from the stream. A stream that ends first gives the
// error "EOF" when no byte was read, otherwise "unexpected EOF"; one that
// stops giving bytes without its end fails as it does in a Reader.
QUORVANE_EXPORT Status ReadFull(Stream& stream, std::span<std::uint8_t> buffer);

}  // namespace quorvane
