#include "sys/read.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>

namespace quorvane::sys {
namespace {

// No limit on a whole-file read.
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Reads file to its end into out, but never more than limit + 1 bytes: past
// limit it fails with "PATH is too large", so a device or a pipe that never
// ends cannot take all memory. The buffer grows in place, so for SecretBytes
// every outgrown block is wiped by its allocator.
template <class Buffer>
Status readInto(File& file, const std::string& path, Buffer& out, std::size_t limit) {
  const std::size_t most = limit == kNoLimit ? limit : limit + 1;
  std::size_t capacity = 4096;
  if (std::optional<std::uint64_t> size = regularSize(file)) {
    // One byte more than the size, so the end shows up without a regrow.
    capacity = *size < most ? static_cast<std::size_t>(*size) + 1 : most;
  }
  out.resize(std::min(capacity, most));
  std::size_t len = 0;
  for (;;) {
    if (len == out.size()) {
      if (len == most) {
        out.resize(0);
        // No key or signature text is anywhere near that long.
        return Error(ErrorKind::MalformedInput, path + " is too large");
      }
      out.resize(out.size() <= most / 2 ? out.size() * 2 : most);
    }
    auto* at = reinterpret_cast<std::uint8_t*>(out.data()) + len;
    Result<std::size_t> n = readSome(file, std::span(at, out.size() - len), path);
    if (!n) {
      out.resize(len);
      return n.error();
    }
    if (*n == 0) break;
    len += *n;
  }
  out.resize(len);
  return {};
}

template <class Buffer>
Result<Buffer> readWhole(File& file, const std::string& path, std::size_t limit) {
  Buffer contents;
  Status st = readInto(file, path, contents, limit);
  if (!st) return st.error();
  return contents;
}

template <class Buffer>
Result<Buffer> readPath(const std::string& path, std::size_t limit) {
  Result<File> file = openFile(path, OpenMode::Read);
  if (!file) return file.error();
  return readWhole<Buffer>(*file, path, limit);
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  return readPath<std::string>(path, kNoLimit);
}

Result<SecretBytes> readSecretFile(const std::string& path) {
  return readPath<SecretBytes>(path, MaxTextSize);
}

Result<std::string> readAll(File& file, const std::string& path) {
  return readWhole<std::string>(file, path, kNoLimit);
}

Result<std::string> readAllText(File& file, const std::string& path) {
  return readWhole<std::string>(file, path, MaxTextSize);
}

Result<SecretBytes> readAllSecret(File& file, const std::string& path) {
  return readWhole<SecretBytes>(file, path, MaxTextSize);
}

ReadResult readStream(File& file, std::span<std::uint8_t> buffer, std::string_view name) {
  if (buffer.empty()) return {};
  Result<std::size_t> n = readSome(file, buffer, name);
  if (!n) return {0, false, n.error()};
  if (*n == 0) return {0, true, std::nullopt};
  return {*n, false, std::nullopt};
}

}  // namespace quorvane::sys
