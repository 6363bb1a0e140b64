// Password input and text for the terminal, shared by the commands.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.hpp"
#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"

namespace quorvane::cmd {

// The environment variable naming a file that every password comes from.
inline constexpr const char* kPasswordFileVariable = "QUORVANE_PASSWORD_FILE";

// True when QUORVANE_PASSWORD_FILE is set and not empty: every password the
// command needs then comes from the file it names, and none from the
// terminal or standard input, which stays free to carry data. False means
// passwords come from standard input.
bool passwordsFromFile();

// With passwordsFromFile, opens the password file now unless it is open
// already, so that a file that cannot be opened stops the command before
// it writes anything ("Error: failed to read password: %v"). Otherwise
// does nothing.
void openPasswordFile();

// Reads one password (or PIN): with passwordsFromFile, the next line of the
// password file, where the last line may end at the end of the file. Else
// from in (always standard input): on a terminal the prompt goes to the
// terminal and nothing is echoed; keys typed before the prompt are dropped,
// and a signal that ends or stops the process gives the terminal its mode
// back first. Otherwise the next line is read silently.
// Ends the command with "Error: failed to read password: %v" on failure,
// and with "Error: standard input is too large" (or "PATH is too large")
// when the password would pass MaxTextSize bytes.
SecretBytes readPassword(File& in, std::string_view prompt);

// True when a password comes from the terminal (typed by hand) rather than
// from a file or a pipe.
bool passwordsTyped(File& in);

// Ends the command with "Error: the password contains a control character"
// when password holds a byte below 0x20 or 0x7F: typed, such a byte is a
// key the terminal did not act on (an arrow, Ctrl-W where it erases
// nothing), and a new password holding it would lock its owner out.
void refuseControlCharacters(const SecretBytes& password);

// Whether a line may end at the end of the input, for readLine.
enum class LastLine { NeedsLineEnd, MayEndAtEnd };

// Reads one line off an input that is no terminal, for readPassword and its
// tests: the line without CR LF or LF; "EOF" when the input ends before a
// line feed (with MayEndAtEnd: when nothing is left), or "NAME is too large"
// ("standard input is too large" for standard input) when the line without
// its line end would pass MaxTextSize bytes. Read errors name the input as
// name. No byte past the line end is taken from the input: a regular file
// is set back to just after the line, and anything else is read one byte at
// a time.
Result<SecretBytes> readLine(File& in, std::string_view name = stdinName,
                             LastLine last = LastLine::NeedsLineEnd);

// text as it may be shown on a terminal: C0 control bytes but TAB, DEL, and
// C1 controls (U+0080 to U+009F in UTF-8, or a byte 0x80 to 0x9F that is
// no part of a valid UTF-8 character) are written as escapes like "\x1b".
// Everything else, valid UTF-8 included, is kept.
std::string terminalSafe(std::string_view text);

// text as it is to be written to stream: terminalSafe on a terminal, and
// unchanged elsewhere, so that pipes and files get names byte for byte.
std::string shownOn(File& stream, std::string_view text);

// Makes directory path (and missing parents) with bits, less the umask:
// 0700 where a secret key goes, so that no one else sees even its names;
// "", ".", "/" and "\" are skipped, and an existing path of any kind is
// accepted. Ends the command with the error of the directory operation on
// failure.
void mkdirs(const std::string& path, unsigned bits = 0755);

}  // namespace quorvane::cmd
