/*
 * Builds messages, writes them to the standard streams and ends a command on failure. The fail
 * variants funnel through exit, which throws Fatal and so unwinds the stack; failNow instead
 * writes its message itself and ends the process on the spot.
 */
#include "cli.hpp"

#include "system.hpp"
#include "quorvane/hex.hpp"

namespace quorvane::cmd {
namespace {

// Writes all of text to file, resuming after short writes.
Status writeText(File& file, std::string_view name, std::string_view text) {
  while (!text.empty()) {
    Result<std::size_t> n = writeSome(
        file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), name);
    if (!n) return n.error();
    // Drops what was written, so the next round starts at the first unwritten byte. On an error,
    // the earlier part has already gone out.
    text.remove_prefix(*n);
  }
  return {};
}

}  // namespace

FmtArg::FmtArg(Hex h) : text(UpperHex(h.value)) {}

// The verbs s, v, d and X act alike, since each value is already text: format("%s: %d", {"a",
// 7LL}) gives "a: 7". Values left over are ignored.
std::string format(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(fmt.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A lone "%" at the very end has no verb and is copied as it is.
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
        // An unknown verb stays in the text and uses up no value.
        out += '%';
        out += verb;
    }
  }
  return out;
}

void exit(std::string_view message) { throw Fatal(1, std::string(message)); }

void exitf(std::string_view fmt, std::initializer_list<FmtArg> args) { exit(format(fmt, args)); }

void fail(std::string_view text) {
  std::string message(kErrorPrefix);
  message += text;
  exit(message);
}

void failf(std::string_view fmt, std::initializer_list<FmtArg> args) { fail(format(fmt, args)); }

void fail(const Error& error) { fail(error.text()); }

Status writeOut(std::string_view text) {
  return writeText(File::standardOutput(), stdoutName, text);
}

void printOut(std::string_view text) { check(writeOut(text)); }

Status writeStderr(std::string_view text) {
  return writeText(File::standardError(), stderrName, text);
}

void failNow(const Error& error) {
  std::string message(kErrorPrefix);
  message += error.text();
  // Added here because main, which ends a Fatal's message with a line feed, is not reached.
  message += '\n';
  (void)writeStderr(message);  // there is nowhere else to say it
  endProcessNow(1);
}

}  // namespace quorvane::cmd
