// -V: verify one file (or standard input) against its signature file (or
// the signature on standard input) and report the trusted comment; with -o,
// write out the verified bytes. With several files, each is verified
// against its own signature file and reported on a line of its own.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "drain.hpp"
#include "ordered.hpp"
#include "system.hpp"
#include "quorvane/hex.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"
#include "quorvane/trusted_keys.hpp"
#include "spool.hpp"

namespace quorvane::cmd {

namespace {

constexpr std::string_view kVerificationFailed = "signature verification failed";
constexpr std::string_view kLegacyFound = "Legacy (non-prehashed) signature found";

// What -V verifies with: one public key (-P, -p), or the keys of a trusted
// keys file (-k), of which the signature's key ID picks one.
struct Keys {
  PublicKey key;
  std::optional<TrustedKeySet> trusted;
};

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

Keys loadKeys(const Options& opts) {
  if (!opts.trustedKeysGiven) return {loadPublicKey(opts), std::nullopt};
  // Two sources of trust would leave open which one a signature passed.
  if (opts.publicKeyGiven || opts.publicKeyPathGiven) {
    fail("-k cannot be used together with -p or -P");
  }
  // As for -P: an unset variable must not fall back to another key.
  if (opts.trustedKeysPath.empty()) fail("the trusted keys file given with -k is empty");
  return {PublicKey(), must(TrustedKeysFromFile(opts.trustedKeysPath))};
}

// The key that is to test sig, or why there is none. With a trusted keys
// file the key's revocation is judged here, its dates once the trusted
// comment is verified (admitted).
Result<const TrustedKey*> trustedKeyFor(const Keys& keys, const Signature& sig) {
  if (!keys.trusted) return nullptr;
  return keys.trusted->KeyFor(sig);
}

// What a verified signature must pass besides: the dates of the trusted key
// that vouched, and with -n the file name it was signed under.
Status admitted(const Options& opts, const TrustedKey* trusted, const Signature& sig,
                const std::string& path) {
  if (trusted != nullptr) {
    if (Status st = trusted->Admits(sig.TrustedComment); !st) return st;
  }
  if (!opts.requireName) return {};
  const std::string name = baseName(path);
  const std::optional<std::string> signedName = TrustedCommentFilename(sig.TrustedComment);
  if (!signedName) {
    return Error(format("the trusted comment names no file to compare with %s", {name}));
  }
  if (*signedName != name) {
    return Error(format("the signature was made for the file %s, not %s", {*signedName, name}));
  }
  return {};
}

// "NAME (ID X), signature time TIME": the key that vouched, and when the
// trusted comment says it signed.
std::string vouchedBy(const TrustedKey& key, const Signature& sig) {
  std::string text = key.Name + " (ID " + UpperHex(key.Key.ID()) + ")";
  if (const std::optional<std::int64_t> when = TrustedCommentTimestamp(sig.TrustedComment)) {
    text += ", signature time " + FormatUtcTime(*when);
  }
  return text;
}

void reportSuccess(const Options& opts, const Signature& sig, const TrustedKey* trusted) {
  if (opts.quiet) return;
  std::string report;
  if (!opts.prettyQuiet) report = "Signature and comment signature verified\n";
  // Whoever signed chose the comment (by default it carries the file's name): on a terminal
  // its control bytes must not act. Pipes and files get it exactly as signed.
  report += "Trusted comment: " + shownOn(File::standardOutput(), sig.TrustedComment) + "\n";
  if (trusted != nullptr && !opts.prettyQuiet) {
    report += "Trusted key: " + vouchedBy(*trusted, sig) + "\n";
  }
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
// could emit content that was never verified; the copy checks what it gives
// back against what it was given.
void verifyStreaming(const Options& opts, const std::string& path, const PublicKey& key,
                     const TrustedKey* trusted, const Signature& sig, const std::string& sigText) {
  File in = openInput(path);
  adviseSequential(in);

  std::optional<Spool> spool;
  if (opts.output) spool.emplace(spoolDirs());

  FileReader file(in, nameOf(path));
  std::unique_ptr<Reader> reader = NewReader(file);
  Status read = spool ? spool->Fill(*reader) : drain(*reader);
  in.close();
  check(read);
  if (!reader->Verify(key, sigText)) fail(kVerificationFailed);
  check(admitted(opts, trusted, sig, path));

  reportSuccess(opts, sig, trusted);
  if (spool) check(spool->Replay(writeBlock));
}

// Legacy signature: it covers the file itself, so the file is held in memory
// once, and that same buffer serves -o.
void verifyWhole(const Options& opts, const std::string& path, const PublicKey& key,
                 const TrustedKey* trusted, const Signature& sig, const std::string& sigText) {
  File in = openInput(path);
  const std::string bytes = must(readAll(in, nameOf(path)));
  in.close();
  std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
  if (!Verify(key, view, sigText)) fail(kVerificationFailed);
  check(admitted(opts, trusted, sig, path));

  reportSuccess(opts, sig, trusted);
  if (opts.output) check(writeOut(bytes));
}

void verifyOneFile(const Options& opts, const std::string& path) {
  if (isStandardStream(path)) {
    // Standard input carries one thing; refused before anything is read.
    if (isStandardStream(opts.signaturePath)) {
      fail("-m - and -x - cannot both be standard input");
    }
    if (opts.signaturePath.empty()) fail("-x is needed to verify standard input");
    if (opts.requireName) fail("-n cannot check standard input, which has no file name");
  }
  const Keys keys = loadKeys(opts);
  const Signature sig = loadSignature(signatureFile(opts, path));

  const TrustedKey* trusted = must(trustedKeyFor(keys, sig));
  const PublicKey& key = trusted != nullptr ? trusted->Key : keys.key;
  if (key.ID() != sig.KeyID) {
    failf(
        "key IDs do not match. Try a different public key.\n"
        "ID (public key): %X\nID (signature) : %X",
        {Hex{key.ID()}, Hex{sig.KeyID}});
  }

  // The verifier gets the record rendered afresh, not the file's bytes.
  const std::string sigText = must(sig.MarshalText());

  if (opts.requirePrehashed && sig.Algorithm != AlgorithmPrehashed) exit(kLegacyFound);

  if (sig.Algorithm == AlgorithmPrehashed) {
    verifyStreaming(opts, path, key, trusted, sig, sigText);
  } else {
    verifyWhole(opts, path, key, trusted, sig, sigText);
  }
}

// One file of several: its line for standard output, or the reason it
// failed. Runs on a worker thread: nothing here ends the command.
Result<std::string> checkFile(const Options& opts, const Keys& keys, const std::string& path,
                              std::mutex& wholeFileTurn, const std::atomic<bool>& stopping) {
  Result<Signature> loaded = SignatureFromFile(signatureFile(opts, path));
  if (!loaded) return loaded.error();
  const Signature& sig = *loaded;

  Result<const TrustedKey*> trusted = trustedKeyFor(keys, sig);
  if (!trusted) return trusted.error();
  const PublicKey& key = *trusted != nullptr ? (*trusted)->Key : keys.key;
  if (key.ID() != sig.KeyID) {
    return Error(format("key IDs do not match: public key %X, signature %X",
                        {Hex{key.ID()}, Hex{sig.KeyID}}));
  }
  Result<std::string> sigText = sig.MarshalText();
  if (!sigText) return sigText.error();
  if (opts.requirePrehashed && sig.Algorithm != AlgorithmPrehashed) {
    return Error(std::string(kLegacyFound));
  }

  Result<File> in = openFile(path, OpenMode::Read);
  if (!in) return in.error();
  bool verified = false;
  if (sig.Algorithm == AlgorithmPrehashed) {
    adviseSequential(*in);
    FileReader file(*in, path);
    std::unique_ptr<Reader> reader = NewReader(file);
    if (!reader) return Error("out of memory");
    Status read = drain(*reader, [&](std::span<const std::uint8_t>) -> Status {
      if (stopping.load(std::memory_order_relaxed)) return Error("stopped");
      return {};
    });
    in->close();
    if (!read) return read.error();
    verified = reader->Verify(key, *sigText);
  } else {
    // A legacy signature covers the file itself, which is then held in
    // memory whole: one such file at a time.
    const std::lock_guard<std::mutex> turn(wholeFileTurn);
    Result<std::string> bytes = readAll(*in, path);
    in->close();
    if (!bytes) return bytes.error();
    verified =
        Verify(key, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
               *sigText);
  }
  if (!verified) return Error(std::string(kVerificationFailed));
  if (Status st = admitted(opts, *trusted, sig, path); !st) return st.error();

  // The name opens the line: a line break in it would begin another line.
  std::string line = terminalSafe(path) + ": ";
  if (opts.prettyQuiet) {
    line += "Trusted comment: " + sig.TrustedComment;
  } else {
    line += "Signature and comment signature verified.";
    if (*trusted != nullptr) line += " Trusted key: " + vouchedBy(**trusted, sig) + ".";
    line += " Trusted comment: " + sig.TrustedComment;
  }
  return line;
}

// Outcomes as they travel from the workers to the calling thread: a first
// byte tells a line for standard output from a failure's.
constexpr char kVerifiedLine = '+';
constexpr char kFailedLine = '-';

void verifyFiles(const Options& opts) {
  const auto& files = opts.files.values;
  if (!opts.signaturePath.empty()) {
    fail("-x cannot be used when more than one file should be verified");
  }
  if (opts.output) fail("-o cannot be used when more than one file should be verified");
  for (const std::string& path : files) {
    if (isStandardStream(path)) {
      fail("standard input cannot be verified together with other files");
    }
  }
  const Keys keys = loadKeys(opts);

  // Every file is checked, whatever became of the ones before it: a failure
  // is an outcome like any other, reported in the listed order.
  std::mutex wholeFileTurn;
  std::optional<std::string> lastFailure;
  OrderedWork work;
  work.make = [&](std::size_t i, const std::atomic<bool>& stopping) -> Result<std::string> {
    Result<std::string> line = checkFile(opts, keys, files[i], wholeFileTurn, stopping);
    // A failure's text carries the path too, in more than one place.
    if (!line) return kFailedLine + terminalSafe(files[i] + ": " + line.error().text());
    return kVerifiedLine + std::move(line).value();
  };
  work.take = [&](std::size_t, std::string outcome) -> Status {
    const std::string_view line = std::string_view(outcome).substr(1);
    if (outcome.front() == kVerifiedLine) {
      if (opts.quiet) return {};
      return writeOut(shownOn(File::standardOutput(), line) + "\n");
    }
    // The last failure ends the command, after every other line is out.
    if (lastFailure) {
      if (Status st = writeStderr(shownOn(File::standardError(), *lastFailure) + "\n"); !st) {
        return st;
      }
    }
    lastFailure = std::string(kErrorPrefix) + std::string(line);
    return {};
  };
  check(runInOrder(files.size(), availableProcessors(), work));
  if (lastFailure) exit(*lastFailure);
}

}  // namespace

void verifyFile(const Options& opts) {
  const auto& files = opts.files.values;
  if (files.empty()) fail("no files to verify. Use -m to specify a file path");
  if (files.size() > 1) {
    verifyFiles(opts);
  } else {
    verifyOneFile(opts, files.front());
  }
}

}  // namespace quorvane::cmd
