#include "read.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "sys/errors.hpp"
#include "sys/read.hpp"

namespace quorvane {
namespace {

// The file at path read whole by readAll, its error with an errno value for
// its code, and a lack of memory as the read's failure.
template <class Bytes>
Result<Bytes> libraryRead(const std::string& path,
                          Result<Bytes> (*readAll)(sys::File&, const std::string&)) {
  try {
    Result<sys::File> file = sys::openFile(path, sys::OpenMode::ReadNoDirectory);
    if (!file) return sys::withErrno(file.error());
    Result<Bytes> got = readAll(*file, path);
    if (!got) return sys::withErrno(got.error());
    return got;
  } catch (const std::bad_alloc&) {
    return sys::pathError("read", path, std::strerror(ENOMEM), ENOMEM);
  }
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  return libraryRead<std::string>(path, sys::readAllText);
}

Result<SecretBytes> readSecretFile(const std::string& path) {
  return libraryRead<SecretBytes>(path, sys::readAllSecret);
}

}  // namespace quorvane
