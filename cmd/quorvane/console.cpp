#include "console.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "cli.hpp"
#include "system.hpp"
#include "platform/console.hpp"
#include "platform/env.hpp"
#include "quorvane/stream.hpp"
#include "utf8.hpp"

namespace quorvane::cmd {
namespace {

constexpr std::size_t kBlockSize = 4096;

// A password line longer than MaxTextSize ends the command: the input is hostile or a mistake
// (a device that never ends a line), and reading on would only grow memory.
Error tooLarge(std::string_view name) {
  if (name == stdinName) return Error("standard input is too large");
  return Error(std::string(name) + " is too large");
}

// Off a terminal, the most bytes ever held while looking for a line feed: enough to tell a line
// at the cap (followed by CR LF) from one past it.
constexpr std::size_t kMostPending = MaxTextSize + 2;

// Removes the last word typed, as a terminal's word erase does: the blanks at the end, then
// the bytes back to the blank before them.
void eraseWord(SecretBytes& password) {
  const auto blank = [](std::uint8_t b) { return b == ' ' || b == '\t'; };
  std::size_t keep = password.size();
  while (keep > 0 && blank(password[keep - 1])) --keep;
  while (keep > 0 && !blank(password[keep - 1])) --keep;
  SecureWipe(password.data() + keep, password.size() - keep);
  password.resize(keep);
}

// Reads one unechoed line from the console in after showing prompt on it.
Result<SecretBytes> readTerminal(File& in, std::string_view prompt) {
  SecretBytes password;
  std::optional<Error> failure;
  {
    // The mode is switched before the prompt shows, so nothing typed after it is echoed.
    ConsoleMode raw(in);
    writeConsole(in, prompt);
    std::uint8_t b = 0;
    for (;;) {
      Result<Key> key = readKey(in, b);
      if (!key) {
        failure = key.error();
        break;
      }
      if (*key == Key::End) {
        if (password.empty()) failure = Error("EOF");
        break;
      }
      if (*key == Key::Enter) break;
      if (*key == Key::Ignore) continue;
      if (*key == Key::Erase) {
        if (!password.empty()) {
          password.back() = 0;
          password.pop_back();
        }
        continue;
      }
      if (*key == Key::Clear) {
        SecureWipe(password.data(), password.size());
        password.clear();
        continue;
      }
      if (*key == Key::Word) {
        eraseWord(password);
        continue;
      }
      if (password.size() == MaxTextSize) {
        failure = tooLarge(stdinName);
        break;
      }
      password.push_back(b);
    }
    SecureWipe(&b, 1);
  }
  writeConsole(in, "\n");
  if (failure) return *failure;
  return password;
}

}  // namespace

Key LineKeys::of(std::uint8_t byte) const {
  const auto in = [byte](const std::string& set) {
    return set.find(static_cast<char>(byte)) != std::string::npos;
  };
  if (in(enter)) return Key::Enter;
  if (in(end)) return Key::End;
  if (in(erase)) return Key::Erase;
  if (in(clear)) return Key::Clear;
  if (in(word)) return Key::Word;
  if (in(ignore)) return Key::Ignore;
  return Key::Byte;
}

LineKeys terminalKeys(std::optional<std::uint8_t> kill, std::optional<std::uint8_t> word) {
  LineKeys keys{"\r\n", "\x04", "\x7f\b", "", "", ""};
  if (kill) keys.clear.assign(1, static_cast<char>(*kill));
  if (word) keys.word.assign(1, static_cast<char>(*word));
  return keys;
}

LineKeys windowsConsoleKeys() { return {"\r", "", "\b", "\x1b", "\x17", "\n"}; }

std::string terminalSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](unsigned char b) {
    shown += "\\x";
    shown += kHex[b >> 4];
    shown += kHex[b & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t') || b == 0x7F) {
        escape(b);
      } else {
        shown += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t len = utf8Length(text.substr(i));
    if (len == 0) {
      // A lone byte: in the C1 range an 8-bit terminal takes it as a control (0x9B as CSI).
      if (b <= 0x9F) {
        escape(b);
      } else {
        shown += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const bool c1 = len == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    for (std::size_t k = i; k < i + len; ++k) {
      if (c1) {
        escape(static_cast<unsigned char>(text[k]));
      } else {
        shown += text[k];
      }
    }
    i += len;
  }
  return shown;
}

Result<SecretBytes> readLine(File& in, std::string_view name, LastLine last) {
  // Whatever follows the line belongs to whoever reads the input next (the next command of a
  // script that shares it), so no byte past the line end is taken: a regular file is read in
  // blocks and then set back to just after the line, anything else one byte at a time.
  const std::optional<std::uint64_t> start = seekablePosition(in);
  const std::size_t block = start ? kBlockSize : 1;
  SecretBytes pending;
  std::size_t scanned = 0;
  for (;;) {
    auto lf = std::find(pending.begin() + static_cast<std::ptrdiff_t>(scanned), pending.end(),
                        std::uint8_t{'\n'});
    if (lf != pending.end()) {
      const auto len = static_cast<std::size_t>(lf - pending.begin());
      const std::size_t keep = len > 0 && pending[len - 1] == '\r' ? len - 1 : len;
      if (keep > MaxTextSize) return tooLarge(name);
      if (start && pending.size() > len + 1) {
        if (Status st = seekTo(in, *start + len + 1, name); !st) return st.error();
      }
      SecureWipe(pending.data() + keep, pending.size() - keep);
      pending.resize(keep);
      return pending;
    }
    // Even a CR LF next would leave more than the cap before it.
    if (pending.size() >= kMostPending) return tooLarge(name);
    scanned = pending.size();
    const std::size_t old = pending.size();
    const std::size_t room = std::min(block, kMostPending - old);
    if (pending.capacity() < old + room)
      pending.reserve(std::min(std::max(2 * pending.capacity(), old + room), kMostPending));
    pending.resize(old + room);
    Result<std::size_t> n = readSome(in, std::span(pending.data() + old, room), name);
    pending.resize(old + (n ? *n : 0));
    if (!n) return n.error();
    if (*n > 0) continue;
    // On standard input an unterminated last line may be a truncated one, and a truncated new
    // password locks its owner out: it is never used. A file written without a final line
    // feed (a CI secret) ends its last line at its end.
    if (last == LastLine::NeedsLineEnd || pending.empty()) return Error("EOF");
    if (pending.size() > MaxTextSize) return tooLarge(name);
    return pending;
  }
}

bool passwordsFromFile() {
  const std::optional<std::string> path = environmentValue(kPasswordFileVariable);
  return path && !path->empty();
}

namespace {

// The password file, opened at its first use and then read line by line for the rest of the
// process: each password the command asks for is the next line.
struct PasswordFile {
  std::string path;
  File file;
};

PasswordFile& passwordFile() {
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): one per process
  static PasswordFile opened;
  if (!opened.file.valid()) {
    opened.path = environmentValue(kPasswordFileVariable).value_or("");
    Result<File> file = openFile(opened.path, OpenMode::Read);
    if (!file) failf("failed to read password: %v", {file.error()});
    opened.file = std::move(file).value();
  }
  return opened;
}

}  // namespace

void openPasswordFile() {
  if (passwordsFromFile()) (void)passwordFile();
}

SecretBytes readPassword(File& in, std::string_view prompt) {
  std::string_view name = stdinName;
  Result<SecretBytes> r = Error("EOF");
  if (passwordsFromFile()) {
    PasswordFile& source = passwordFile();
    name = source.path;
    r = readLine(source.file, name, LastLine::MayEndAtEnd);
  } else {
    r = isTerm(in) ? readTerminal(in, prompt) : readLine(in);
  }
  if (!r && r.error() == tooLarge(name)) fail(r.error());
  if (!r) failf("failed to read password: %v", {r.error()});
  return std::move(r).value();
}

bool passwordsTyped(File& in) { return !passwordsFromFile() && isTerm(in); }

void refuseControlCharacters(const SecretBytes& password) {
  for (std::uint8_t b : password)
    if (b < 0x20 || b == 0x7F) fail("the password contains a control character");
}

std::string shownOn(File& stream, std::string_view text) {
  return isTerm(stream) ? terminalSafe(text) : std::string(text);
}

void mkdirs(const std::string& path, unsigned bits) { check(makeDirectories(path, bits)); }

}  // namespace quorvane::cmd
