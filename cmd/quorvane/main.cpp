// quorvane: sign files and verify signatures with Ed25519 keys.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "system.hpp"
#include "hygiene.hpp"
#include "options.hpp"
#include "platform/env.hpp"
#include "quorvane/version.hpp"

namespace {

// Usage and parser messages; a failing write to standard error has nowhere to be reported.
void writeErr(std::string_view text) noexcept try {
  while (!text.empty()) {
    quorvane::Result<std::size_t> n = quorvane::cmd::writeSome(
        quorvane::cmd::File::standardError(),
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        quorvane::cmd::stderrName);
    if (!n || *n == 0) return;
    text.remove_prefix(*n);
  }
} catch (...) {
  // Only the text of a failed write can throw (no memory for it): the write failed anyway.
}

// A message on standard error. The names and texts in it came from outside (file names, the
// command line), so on a terminal their control bytes are shown as escapes rather than acted
// on; elsewhere the message goes out byte for byte.
void writeMessage(std::string_view message) noexcept {
  using namespace quorvane::cmd;
  if (!isTerm(File::standardError())) return writeErr(message);
  try {
    return writeErr(terminalSafe(message));
  } catch (...) {
    // No memory for the escaped text: its controls are masked piece by piece instead.
  }
  char piece[256];
  while (!message.empty()) {
    const std::size_t n = std::min(message.size(), sizeof piece);
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(message[i]);
      piece[i] = b < 0x20 || (b >= 0x7F && b <= 0x9F) ? '?' : message[i];
    }
    writeErr(std::string_view(piece, n));
    message.remove_prefix(n);
  }
}

// The program proper; main() wraps it so that no failure ends in an abort.
int run(int argc, char** argv) {
  using namespace quorvane::cmd;

  // Before anything is opened: a closed standard stream must not lend its number to a file.
  check(openClosedStandardStreams());

  // Passwords and decrypted keys will be in memory: no core file may hold them.
  check(disableCoreDumps());

  trimCryptoStartup();

  // The default secret key lives under the home directory, so every invocation needs it.
  quorvane::Result<std::string> home = homedir();
  if (!home) failf("failed to detect home directory: %v", {home.error()});
  Options opts;
  opts.secretKeyPath = joinPath(home.value(), ".quorvane/quorvane.key");

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::vector<std::string> split = splitArguments(args);
  const ParseResult parsed = parseOptions(split, opts);
  switch (parsed.outcome) {
    case ParseOutcome::Help:
      writeErr(usageText);
      return 0;
    case ParseOutcome::Rejected:
      writeMessage(parsed.message);
      writeErr("\n");
      writeErr(usageText);
      return 2;
    case ParseOutcome::Ok:
      break;
  }

  if (opts.version) {
    printOut(format("quorvane %s on %s-%s\n", {quorvane::Version, osName, archName}));
  } else if (opts.generate) {
    generateKeyPair(opts);
  } else if (opts.restore) {
    restorePublicKey(opts);
  } else if (opts.changePassword) {
    changePassword(opts);
  } else if (opts.sign) {
    signFiles(opts);
  } else if (opts.verify) {
    verifyFile(opts);
  } else {
    writeErr(usageText);
    return 1;
  }
  return 0;
}

// A command's early end: its message on a line of its own, and its status.
// The line is written in pieces: after a failed allocation, building it
// could fail again.
int ended(std::string_view message, int status) {
  writeMessage(message);
  writeErr("\n");
  return status;
}

// What else escapes the commands still ends as one "Error: " line and status 1.
int failed(std::string_view reason) {
  writeErr(quorvane::cmd::kErrorPrefix);
  return ended(reason, 1);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const quorvane::cmd::Fatal& fatal) {
    return ended(fatal.message(), fatal.status());
  } catch (const std::bad_alloc&) {
    return failed(std::strerror(ENOMEM));
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("unexpected failure");
  }
}
