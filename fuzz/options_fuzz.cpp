// The argument splitter and the option parser on arbitrary command lines:
// the input is split into arguments at zero bytes.
//
// The splitter is checked against a model that cuts one argument at a time
// (UTF-8 sequences stay whole, a byte that starts none becomes U+FFFD); the
// parser must return an outcome, never end the process, and reject only
// with one of its four messages; a left-over word only when a command would
// run.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "options.hpp"

namespace {

// Length of the valid UTF-8 sequence starting s[i], or 0 when none starts there.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3Fu);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (overlong || surrogate || cp > 0x10FFFF) return 0;
  return len;
}

std::vector<std::string> splitModel(const std::string& arg) {
  if (arg.size() < 3 || arg[0] != '-') return {arg};
  std::vector<std::string> out{arg.substr(0, 2)};
  for (std::size_t i = 2; i < arg.size();) {
    std::size_t len = sequenceLength(arg, i);
    out.push_back("-" + (len == 0 ? std::string("\xEF\xBF\xBD") : arg.substr(i, len)));
    i += len == 0 ? 1 : len;
  }
  return out;
}

bool isOptionLetterMessage(std::string_view message, std::string_view prefix) {
  // "-" and the name: one character, which may be several bytes.
  return message.starts_with(prefix) && message.size() > prefix.size();
}

// "unexpected argument: WORD" where WORD is one of the pieces and a command
// other than -v was set.
bool isLeftOverMessage(std::string_view message, const std::vector<std::string>& split,
                       const quorvane::cmd::Options& opts) {
  constexpr std::string_view prefix = "unexpected argument: ";
  if (!message.starts_with(prefix)) return false;
  const bool command =
      opts.generate || opts.restore || opts.changePassword || opts.sign || opts.verify;
  if (!command || opts.version) return false;
  const std::string_view word = message.substr(prefix.size());
  for (const std::string& piece : split) {
    if (piece == word) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!input.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t end = input.find('\0', start);
      args.emplace_back(input.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  std::vector<std::string> split = quorvane::cmd::splitArguments(args);
  std::vector<std::string> expected;
  for (const std::string& a : args) {
    std::vector<std::string> pieces = splitModel(a);
    expected.insert(expected.end(), pieces.begin(), pieces.end());
  }
  FUZZ_CHECK(split == expected);

  quorvane::cmd::Options opts;
  quorvane::cmd::ParseResult r = quorvane::cmd::parseOptions(split, opts);
  switch (r.outcome) {
    case quorvane::cmd::ParseOutcome::Ok:
    case quorvane::cmd::ParseOutcome::Help:
      FUZZ_CHECK(r.message.empty());
      break;
    case quorvane::cmd::ParseOutcome::Rejected:
      FUZZ_CHECK(r.message == "bad flag syntax: -=" ||
                 isOptionLetterMessage(r.message, "flag provided but not defined: -") ||
                 isOptionLetterMessage(r.message, "flag needs an argument: -") ||
                 isLeftOverMessage(r.message, split, opts));
      break;
  }
  std::size_t fileOptions = 0;
  for (const std::string& a : split) fileOptions += a == "-m" ? 1 : 0;
  FUZZ_CHECK(opts.files.values.size() <= fileOptions);

  // Parsing is a function of the arguments alone.
  quorvane::cmd::Options again;
  quorvane::cmd::ParseResult r2 = quorvane::cmd::parseOptions(split, again);
  FUZZ_CHECK(r2.outcome == r.outcome && r2.message == r.message);
  FUZZ_CHECK(again.files.values == opts.files.values && again.signaturePath == opts.signaturePath);
  return 0;
}
