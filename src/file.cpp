#include "file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <span>

#include "quorvane/stream.hpp"
#include "sys/files.hpp"

namespace quorvane {
namespace {

// Closes the file on every way out.
class FileCloser {
 public:
  explicit FileCloser(sys::FileHandle file) : file_(file) {}
  FileCloser(const FileCloser&) = delete;  // one owner, one close
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { sys::closeFile(file_); }

 private:
  sys::FileHandle file_;
};

template <class Bytes>
Result<Bytes> readWhole(const std::string& path) {
  Result<sys::FileHandle> file = sys::openRead(path);
  if (!file) return file.error();
  const FileCloser closer(*file);

  // One byte past the cap tells a file that is too large from one that
  // fills it exactly; nothing beyond is read, so a device without end
  // costs no more than that.
  Bytes data;
  SecretArray<8192> buf;
  for (;;) {
    const std::size_t want = std::min(buf.size(), MaxTextSize + 1 - data.size());
    Result<std::size_t> n = sys::readSome(*file, std::span(buf.bytes).first(want), path);
    if (!n) return n.error();
    if (*n == 0) return data;
    try {
      data.insert(data.end(), buf.data(), buf.data() + *n);
    } catch (const std::bad_alloc&) {
      return sys::pathError("read", path, ENOMEM);
    }
    // No key or signature text is anywhere near that long.
    if (data.size() > MaxTextSize) return Error(ErrorKind::MalformedInput, path + " is too large");
  }
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) { return readWhole<std::string>(path); }

Result<SecretBytes> readSecretFile(const std::string& path) { return readWhole<SecretBytes>(path); }

}  // namespace quorvane
