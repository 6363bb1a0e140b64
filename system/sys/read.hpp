// Reading files: whole, into an ordinary or a wiping buffer, with or without
// the cap on a text's size, or as a Stream. For the library and the program
// alike; the system calls sit in sys/file.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"
#include "quorvane/stream.hpp"
#include "sys/file.hpp"

namespace quorvane::sys {

// Whole-file read. readFile takes any size; the secret variant stops past
// MaxTextSize bytes with "PATH is too large", having read no more than one
// byte past it (no valid key comes near it, and a device or endless pipe
// given as one must not take all memory), and keeps the contents in a
// wiping buffer. Errors read "open PATH: ..." and "read PATH: ...".
Result<std::string> readFile(const std::string& path);
Result<SecretBytes> readSecretFile(const std::string& path);

// Reads an open file to its end, as readFile and readSecretFile do.
Result<std::string> readAll(File& file, const std::string& path);
// As readAll, but stops past MaxTextSize bytes with "PATH is too large", as
// a key or signature text read by path does.
Result<std::string> readAllText(File& file, const std::string& path);
Result<SecretBytes> readAllSecret(File& file, const std::string& path);

// One read of up to buffer.size() bytes from file as a Stream gives it:
// the end of the file, or the error ("read NAME: ...").
ReadResult readStream(File& file, std::span<std::uint8_t> buffer, std::string_view name);

// A Stream over an open file that the caller keeps open. Errors read like
// "read PATH: Input/output error".
class FileReader final : public Stream {
 public:
  FileReader(File& file, std::string_view name) : file_(file), name_(name) {}
  ReadResult Read(std::span<std::uint8_t> buffer) override { return readStream(file_, buffer, name_); }

 private:
  File& file_;
  std::string name_;
};

}  // namespace quorvane::sys
