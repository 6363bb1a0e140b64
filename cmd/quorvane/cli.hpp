// How the program reports: messages built from a small printf-like format,
// and the one way a command ends early on failure.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/result.hpp"

namespace quorvane::cmd {

// An unsigned 64-bit number shown in upper-case hexadecimal without leading zeros.
struct Hex {
  std::uint64_t value;
};

// One value for a format verb, already rendered as text.
struct FmtArg {
  std::string text;
  FmtArg(std::string_view s) : text(s) {}             // NOLINT %s
  FmtArg(const char* s) : text(s) {}                  // NOLINT %s
  FmtArg(const std::string& s) : text(s) {}           // NOLINT %s
  FmtArg(const Error& e) : text(e.text()) {}          // NOLINT %v
  FmtArg(Hex h);                                      // NOLINT %X
  FmtArg(long long d) : text(std::to_string(d)) {}    // NOLINT %d
};

// Fills each %s, %v, %d or %X of format with the next value; "%%" is "%".
std::string format(std::string_view format, std::initializer_list<FmtArg> args = {});

// How a command ends early. exit and exitf throw it; main catches it, writes
// the message and a line feed to standard error and ends the process with
// the status. The unwinding runs every destructor on the way, so each
// secret on the stack is wiped, and a command can be called where ending
// the process would not do (in tests). No std::exception, so that nothing
// that catches those can stop it.
class Fatal {
 public:
  Fatal(int status, std::string message)
      : status_(status), message_(std::make_shared<const std::string>(std::move(message))) {}
  int status() const noexcept { return status_; }
  const std::string& message() const noexcept { return *message_; }

 private:
  int status_;
  std::shared_ptr<const std::string> message_;  // shared: a thrown object copies without throwing
};

// Ends the command with message, exit status 1.
[[noreturn]] void exit(std::string_view message);

// exit(format(fmt, args)).
[[noreturn]] void exitf(std::string_view fmt, std::initializer_list<FmtArg> args = {});

// What begins every failure message of the program but one.
inline constexpr std::string_view kErrorPrefix = "Error: ";

// Ends the command with kErrorPrefix followed by text; the one place that
// adds the prefix.
[[noreturn]] void fail(std::string_view text);

// fail with the text format builds, or with the text of an error.
[[noreturn]] void failf(std::string_view fmt, std::initializer_list<FmtArg> args);
[[noreturn]] void fail(const Error& error);

// Ends the process at once with kErrorPrefix and the error's text on
// standard error and status 1, without unwinding: for a failure while
// another thread may be blocked for good in the system (opening a named pipe
// nobody writes, reading a terminal), which no unwinding could wait for.
// Secrets held then go with the process's memory.
[[noreturn]] void failNow(const Error& error);

// The value of result, or fail with its error.
template <class T>
T must(Result<T> result) {
  if (!result) fail(result.error());
  return std::move(result).value();
}

// Returns on success, or fail with the error.
inline void check(const Status& status) {
  if (!status) fail(status.error());
}

// The refusal of -G and -R to write over a key file without -f; %s is the path.
inline constexpr std::string_view kKeyFileExists =
    "%s already exists. Use -f if you really want to overwrite the existing key pair";

// Writes all of text to standard output. The error reads like
// "write /dev/stdout: No space left on device".
Status writeOut(std::string_view text);

// writeOut, or fail with its error.
void printOut(std::string_view text);

// Writes all of text to standard error ("write /dev/stderr: ...").
Status writeStderr(std::string_view text);

}  // namespace quorvane::cmd
