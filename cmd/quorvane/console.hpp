// Password input and text for the terminal, shared by the commands.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.hpp"
#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"

namespace quorvane::cmd {

// Reads one password from in (always standard input). On a terminal the
// prompt goes to the terminal and nothing is echoed; keys typed before the
// prompt are dropped, and a signal that ends or stops the process gives the
// terminal its mode back first. Otherwise the next line is read silently.
// Ends the command with "Error: failed to read password: %v" on failure,
// and with "Error: standard input is too large" when the password would
// pass MaxTextSize bytes.
SecretBytes readPassword(File& in, std::string_view prompt);

// Reads one line off an input that is no terminal, for readPassword and its
// tests: the line without CR LF or LF, "EOF" when the input ends before a
// line feed, or "standard input is too large" when the line without its
// line end would pass MaxTextSize bytes. No byte past the line end is taken
// from the input: a regular file is set back to just after the line, and
// anything else is read one byte at a time.
Result<SecretBytes> readLine(File& in);

// text as it may be shown on a terminal: C0 control bytes but TAB, DEL, and
// C1 controls (U+0080 to U+009F in UTF-8, or a byte 0x80 to 0x9F that is
// no part of a valid UTF-8 character) are written as escapes like "\x1b".
// Everything else, valid UTF-8 included, is kept.
std::string terminalSafe(std::string_view text);

}  // namespace quorvane::cmd
