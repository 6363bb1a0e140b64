// How the program reports: messages built from a small printf-like format,
// and the two ways a command ends the process on failure.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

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

// Writes message and a line feed to standard error; exit status 1.
[[noreturn]] void exit(std::string_view message);

// exit(format(fmt, args)).
[[noreturn]] void exitf(std::string_view fmt, std::initializer_list<FmtArg> args = {});

// Writes all of text to standard output. The error reads like
// "write /dev/stdout: No space left on device".
Status writeOut(std::string_view text);

// writeOut, or exitf("Error: %v") when the write fails.
void printOut(std::string_view text);

}  // namespace quorvane::cmd
