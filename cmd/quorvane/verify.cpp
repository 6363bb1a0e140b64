// -V: verify one file (or standard input) against its signature file (or
// the signature on standard input) and report the trusted comment; with -o,
// write out the verified bytes.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "drain.hpp"
#include "system.hpp"
#include "platform/env.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"
#include "spool.hpp"

namespace quorvane::cmd {

namespace {

PublicKey loadPublicKey(const Options& opts) {
  // An unset variable behind -P must not hand the choice of key to whatever
  // file lies in the current directory.
  if (opts.publicKeyGiven && opts.publicKeyText.empty()) {
    fail("the public key given with -P is empty");
  }
  if (!opts.publicKeyText.empty()) {
    PublicKey key;
    Status parsed = key.UnmarshalText(opts.publicKeyText);
    if (!parsed) failf("invalid public key: %v", {parsed.error()});
    return key;
  }
  return must(PublicKeyFromFile(opts.publicKeyPath));
}

void reportSuccess(const Options& opts, const Signature& sig) {
  if (opts.quiet) return;
  std::string report;
  if (!opts.prettyQuiet) report = "Signature and comment signature verified\n";
  // Whoever signed chose the comment (by default it carries the file's name): on a terminal
  // its control bytes must not act. Pipes and files get it exactly as signed.
  const bool terminal = isTerm(File::standardOutput());
  report +=
      "Trusted comment: " + (terminal ? terminalSafe(sig.TrustedComment) : sig.TrustedComment) +
      "\n";
  printOut(report);
}

// The file at path opened for reading, or standard input for "-" (borrowed:
// it stays open).
File openInput(const std::string& path) {
  if (isStandardStream(path)) return File::borrow(File::standardInput().native());
  return must(openFile(path, OpenMode::Read));
}

// The name a file's errors carry.
std::string nameOf(const std::string& path) { return isStandardStream(path) ? stdinName : path; }

Signature loadSignature(const std::string& path) {
  if (!isStandardStream(path)) return must(SignatureFromFile(path));
  File in = openInput(path);
  const std::string text = must(readAllText(in, stdinName));
  Signature sig;
  check(sig.UnmarshalText(text));
  return sig;
}

Status writeBlock(std::span<const std::uint8_t> block) {
  return writeOut(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
}

// Prehashed signature: one pass over the file through the hashing Reader.
// With -o the bytes hashed are kept aside, because reading the file again
// could emit content that was never verified.
void verifyStreaming(const Options& opts, const std::string& path, const PublicKey& key,
                     const Signature& sig, const std::string& sigText) {
  File in = openInput(path);
  adviseSequential(in);

  std::optional<Spool> spool;
  BlockSink keep;
  if (opts.output) {
    // Standard input has no directory of its own to keep the copy in.
    spool.emplace(isStandardStream(path) ? std::vector<std::string>{tempDirectory(), "."}
                                         : spoolDirs(path));
    keep = [&spool](std::span<const std::uint8_t> block) { return spool->Append(block); };
  }

  FileReader file(in, nameOf(path));
  std::unique_ptr<Reader> reader = NewReader(file);
  Status read = drain(*reader, keep);
  in.close();
  check(read);
  if (!reader->Verify(key, sigText)) fail("signature verification failed");

  reportSuccess(opts, sig);
  if (spool) check(spool->Replay(writeBlock));
}

// Legacy signature: it covers the file itself, so the file is held in memory
// once, and that same buffer serves -o.
void verifyWhole(const Options& opts, const std::string& path, const PublicKey& key,
                 const Signature& sig, const std::string& sigText) {
  File in = openInput(path);
  const std::string bytes = must(readAll(in, nameOf(path)));
  in.close();
  std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
  if (!Verify(key, view, sigText)) fail("signature verification failed");

  reportSuccess(opts, sig);
  if (opts.output) check(writeOut(bytes));
}

}  // namespace

void verifyFile(const Options& opts) {
  const auto& files = opts.files.values;
  if (files.empty()) fail("no files to verify. Use -m to specify a file path");
  if (files.size() > 1) fail("too many files to verify. Only one file can be specified");
  const std::string& path = files.front();
  if (isStandardStream(path)) {
    // Standard input carries one thing; refused before anything is read.
    if (isStandardStream(opts.signaturePath)) {
      fail("-m - and -x - cannot both be standard input");
    }
    if (opts.signaturePath.empty()) fail("-x is needed to verify standard input");
  }
  const PublicKey key = loadPublicKey(opts);
  const Signature sig = loadSignature(signatureFile(opts, path));

  if (key.ID() != sig.KeyID) {
    failf(
        "key IDs do not match. Try a different public key.\n"
        "ID (public key): %X\nID (signature) : %X",
        {Hex{key.ID()}, Hex{sig.KeyID}});
  }

  // The verifier gets the record rendered afresh, not the file's bytes.
  const std::string sigText = must(sig.MarshalText());

  if (opts.requirePrehashed && sig.Algorithm != AlgorithmPrehashed) {
    exit("Legacy (non-prehashed) signature found");
  }

  if (sig.Algorithm == AlgorithmPrehashed) {
    verifyStreaming(opts, path, key, sig, sigText);
  } else {
    verifyWhole(opts, path, key, sig, sigText);
  }
}

}  // namespace quorvane::cmd
