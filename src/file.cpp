#include "file.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "sys/errors.hpp"
#include "sys/read.hpp"

namespace quorvane {
namespace {

// read(path), its error with an errno value for its code, and a lack of
// memory as the read's failure.
template <class Read>
auto libraryRead(const std::string& path, Read read) -> decltype(read(path)) {
  try {
    auto got = read(path);
    if (!got) return sys::withErrno(got.error());
    return got;
  } catch (const std::bad_alloc&) {
    return sys::pathError("read", path, std::strerror(ENOMEM), ENOMEM);
  }
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  return libraryRead(path, sys::readTextFile);
}

Result<SecretBytes> readSecretFile(const std::string& path) {
  return libraryRead(path, sys::readSecretFile);
}

}  // namespace quorvane
