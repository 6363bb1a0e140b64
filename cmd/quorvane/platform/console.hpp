// The console (terminal) that passwords are typed on.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file.hpp"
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
  Enter,   // ends the password
  Ignore,  // nothing
  End,     // the input ended
};

// Reads one byte from the console and tells what it means; a failure of
// the read reads "read /dev/stdin: ..." (the name of standard input).
Result<Key> readKey(File& console, std::uint8_t& byte);

// Shows text on the console that file is; a console that takes no output
// is left alone.
void writeConsole(File& console, std::string_view text);

}  // namespace quorvane::cmd
