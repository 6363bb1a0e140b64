#include "cli.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.hpp"
#include "quorvane/hex.hpp"

namespace quorvane::cmd {
namespace {

// Writes all of text to fd, resuming after short writes and interruptions.
bool writeAll(int fd, std::string_view text, int& err) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

FmtArg::FmtArg(Hex h) : text(UpperHex(h.value)) {}

std::string format(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(fmt.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    switch (verb) {
      case '%':
        out += '%';
        break;
      case 's':
      case 'v':
      case 'd':
      case 'X':
        if (next == args.end()) {
          // A missing value shows up in the text instead of reading past the list.
          out += "%!";
          out += verb;
          out += "(MISSING)";
        } else {
          out += (next++)->text;
        }
        break;
      default:
        out += '%';
        out += verb;
    }
  }
  return out;
}

void exit(std::string_view message) {
  std::string line(message);
  line += '\n';
  int err = 0;
  (void)writeAll(2, line, err);
  std::exit(1);
}

void exitf(std::string_view fmt, std::initializer_list<FmtArg> args) { exit(format(fmt, args)); }

Status writeOut(std::string_view text) {
  int err = 0;
  if (!writeAll(1, text, err)) return pathError("write", "/dev/stdout", err);
  return {};
}

void printOut(std::string_view text) {
  Status s = writeOut(text);
  if (!s) exitf("Error: %v", {s.error()});
}

}  // namespace quorvane::cmd
