// The console (terminal) that passwords are typed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system.hpp"
#include "quorvane/result.hpp"

namespace quorvane::cmd {

// True when file is an interactive console. Never fails.
bool isTerm(File& file);

// Holds the console in unechoed, byte-at-a-time input for its lifetime and
// gives it its previous mode back on every way out. Keys typed before the
// switch are dropped where the system allows, and a signal or console event
// that ends or stops the process gives the console its mode back first.
class ConsoleMode {
 public:
  explicit ConsoleMode(File& console);
  ~ConsoleMode();
  ConsoleMode(const ConsoleMode&) = delete;
  ConsoleMode& operator=(const ConsoleMode&) = delete;

 private:
  File::Native console_;
  bool active_ = false;
};

// What one key typed on the console means to a password line.
enum class Key {
  Byte,    // a byte of the password, placed in byte
  Erase,   // removes the last byte
  Clear,   // removes every byte typed so far
  Word,    // removes the last word: blanks at the end, then the bytes up to a blank
  Enter,   // ends the password
  Ignore,  // nothing
  End,     // the input ended
};

// The bytes that act on a password line instead of going into it, as one
// kind of console defines them. They are looked for in the order below; a
// byte in none of the sets is a byte of the password.
struct LineKeys {
  std::string enter;   // Enter
  std::string end;     // End
  std::string erase;   // Erase
  std::string clear;   // Clear
  std::string word;    // Word
  std::string ignore;  // Ignore
  Key of(std::uint8_t byte) const;
};

// A POSIX terminal: CR or LF (whichever the terminal's settings make of
// Enter) ends the password, Ctrl-D the input, DEL or BS erase, the
// terminal's kill character (VKILL, Ctrl-U unless set otherwise) clears the
// line and its word-erase character (VWERASE, Ctrl-W unless set otherwise)
// removes the last word; none of the two where it is disabled.
LineKeys terminalKeys(std::optional<std::uint8_t> kill, std::optional<std::uint8_t> word);
// The Windows console: Enter gives CR, Ctrl-Enter LF (nothing), BackSpace 8,
// Esc clears the line, as in the console's own line editing, and Ctrl-W
// removes the last word, as on a POSIX terminal.
LineKeys windowsConsoleKeys();

// Reads one byte from the console and tells what it means; a failure of
// the read reads "read /dev/stdin: ..." (the name of standard input).
Result<Key> readKey(File& console, std::uint8_t& byte);

// Shows text on the console that file is; a console that takes no output
// is left alone.
void writeConsole(File& console, std::string_view text);

}  // namespace quorvane::cmd
