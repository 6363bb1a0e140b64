// The line reader behind passwords off a terminal, fed the input through a
// pipe and through a file. Every line ended by LF comes back in order
// without its LF (and one CR before it), and no byte past it is taken from
// the input: the unterminated rest is still there for another reader. Once
// only that rest or nothing is left, the reader answers "EOF".
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "console.hpp"
#include "system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The pipe holds 64 KiB, more than the longest input the run allows, so
  // the whole input is written before reading starts.
  if (size > 60000) return 0;
  int fds[2];
  FUZZ_CHECK(::pipe(fds) == 0);
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fds[1], data + written, size - written);
    FUZZ_CHECK(n > 0);
    written += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  quorvane::cmd::File fromPipe(fds[0]);  // closes the read end when done
  const int memfd = ::memfd_create("input", MFD_CLOEXEC);
  FUZZ_CHECK(memfd >= 0);
  quorvane::cmd::File fromFile(memfd);
  FUZZ_CHECK(::write(memfd, data, size) == static_cast<ssize_t>(size));
  FUZZ_CHECK(::lseek(memfd, 0, SEEK_SET) == 0);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> expected;
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = input.find('\n', start);
    if (lf == std::string_view::npos) break;
    std::string_view line = input.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    expected.emplace_back(line);
    start = lf + 1;
  }
  const std::string_view rest = input.substr(start);

  for (quorvane::cmd::File* in : {&fromPipe, &fromFile}) {
    for (const std::string& want : expected) {
      quorvane::Result<quorvane::SecretBytes> got = quorvane::cmd::readLine(*in);
      FUZZ_CHECK(got.ok());
      FUZZ_CHECK(quorvane::AsText(got.value()) == want);
    }
    // The unterminated rest is still in the input, read here directly; the reader then finds the end.
    std::string left(rest.size() + 1, '\0');
    const ssize_t n = ::read(in->native(), left.data(), left.size());
    FUZZ_CHECK(n == static_cast<ssize_t>(rest.size()));
    FUZZ_CHECK(std::string_view(left.data(), rest.size()) == rest);
    quorvane::Result<quorvane::SecretBytes> end = quorvane::cmd::readLine(*in);
    FUZZ_CHECK(!end.ok() && end.error().text() == "EOF");
  }
  return 0;
}
