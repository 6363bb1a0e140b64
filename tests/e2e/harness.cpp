// The harness's parts that are the same on every system; the runs themselves are in
// harness_posix.cpp and harness_windows.cpp.
#include "harness.hpp"

#include <cstdio>
#include <string>

namespace quorvane::e2e {
namespace {

std::string escaped(std::string_view s) {
  std::string q = "\"";
  // Unsigned on purpose: as a negative char, byte 0x80 would be sign-extended in the %02X below
  // and come out as FFFFFF80, cut short by buf.
  for (unsigned char ch : s) {
    switch (ch) {
      case '\n':
        q += "\\n";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\t':
        q += "\\t";
        break;
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      default:
        // Bytes outside printable ASCII become two hex digits, so 0x1B shows as \x1B and UTF-8
        // text appears byte by byte.
        if (ch < 0x20 || ch >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", ch);
          q += buf;
        } else {
          q += static_cast<char>(ch);
        }
    }
  }
  return q + "\"";
}

}  // namespace

// Lets a test stream a whole run into a failed expectation; signal and timeout appear only when
// set.
std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  os << "status=" << r.status;
  if (r.signal != 0) os << " signal=" << r.signal;
  if (r.timedOut) os << " (timed out)";
  return os << "\n  stdout: " << escaped(r.out) << "\n  stderr: " << escaped(r.err);
}

// Shorthand for runs that differ from the default options only in their input.
RunResult Case::run(const std::vector<std::string>& args, std::string_view input) const {
  RunOptions o;
  o.input = std::string(input);
  return run(args, o);
}

}  // namespace quorvane::e2e
