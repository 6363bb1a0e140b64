// -S: sign each listed file (or standard input) with the secret key, one
// signature file per file (or the signature on standard output).

#include "quorvane/sign.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "drain.hpp"
#include "system.hpp"
#include "overwrite.hpp"
#include "ordered.hpp"
#include "secret_key.hpp"
#include "token_key.hpp"

namespace quorvane::cmd {

namespace {

// A comment with LF or CR renders into a signature file whose parsed comment
// differs from the signed one, so the signature would never verify.
bool singleLine(std::string_view comment) {
  return comment.find_first_of("\r\n") == std::string_view::npos;
}

std::string defaultTrustedComment(const std::string& path) {
  return DefaultTrustedComment(path, static_cast<std::int64_t>(std::time(nullptr)));
}

// The file at path opened for reading, or standard input for "-" (borrowed:
// it stays open), and the name its errors carry.
struct Input {
  File file;
  std::string name;
};

Result<Input> openInput(const std::string& path) {
  if (isStandardStream(path)) {
    return Input{File::borrow(File::standardInput().native()), stdinName};
  }
  Result<File> file = openFile(path, OpenMode::Read);
  if (!file) return file.error();
  return Input{std::move(file).value(), path};
}

// Hashes the file at path and gives its signature text. Stops reading,
// with an error nobody sees, once stopping turns true.
Result<std::string> signOne(const Signer& key, const std::string& path,
                            std::string_view trustedComment, std::string_view untrusted,
                            const std::atomic<bool>& stopping) {
  const std::string trusted =
      trustedComment.empty() ? defaultTrustedComment(path) : std::string(trustedComment);
  // A file name can carry a line break; the files before it stay signed.
  if (!singleLine(trusted)) return Error("trusted comment must be a single line");

  Result<Input> in = openInput(path);
  if (!in) return in.error();
  if (isDirectory(in->file)) return Error(format("%s is a directory", {path}));

  adviseSequential(in->file);
  FileReader file(in->file, in->name);
  std::unique_ptr<Reader> reader = NewReader(file);
  Status read = drain(*reader, [&](std::span<const std::uint8_t>) -> Status {
    if (stopping.load(std::memory_order_relaxed)) return Error("stopped");
    return {};
  });
  in->file.close();
  if (!read) return read.error();
  return reader->SignWithComments(key, trusted, untrusted);
}

// Every listed file must open for reading, and none be a directory, before
// the password is asked: a mistyped path costs neither the password nor the
// key derivation, and leaves no release half signed. The checks and messages
// are those of signing itself, path by path; a file that goes away after
// this fails when its turn comes.
void checkInputs(const Options& opts) {
  for (const std::string& path : opts.files.values) {
    if (isStandardStream(path)) continue;
    if (opts.trustedComment.empty() && !singleLine(baseName(path))) {
      fail("trusted comment must be a single line");
    }
    const Readable readable = must(checkReadable(path));
    if (readable.directory) failf("%s is a directory", {path});
  }
}

}  // namespace

void signFiles(const Options& opts) {
  const auto& files = opts.files.values;
  if (files.empty()) fail("no files to sign. Use -m to specify one or more file paths");
  if (files.size() > 1 && !opts.signaturePath.empty()) {
    fail("-x cannot be used when more than one file should be signed");
  }
  const bool fromInput = std::any_of(files.begin(), files.end(), isStandardStream);
  // Its signature has no file to go beside.
  if (fromInput && opts.signaturePath.empty()) fail("-x is needed to sign standard input");
  // Checked before the key is loaded: a bad comment must not cost a password prompt.
  if (!singleLine(opts.trustedComment)) fail("trusted comment must be a single line");
  if (!singleLine(opts.untrustedComment)) fail("untrusted comment must be a single line");

  refuseSignaturesOverInputs(opts);

  // A key in a file is loaded and held here; a key on a token stays there.
  std::unique_ptr<Signer> tokenKey;
  PrivateKey fileKey;
  std::optional<KeyLock> lock;  // held while every file is hashed: keep it out of swap
  const bool toOutput = isStandardStream(opts.signaturePath);
  if (isTokenUri(opts.secretKeyPath)) {
    checkInputs(opts);
    // Standard input carries one thing: a PIN the URI does not give must come from elsewhere.
    tokenKey = openTokenKey(opts.secretKeyPath, fromInput ? PinInput::NotStandardInput
                                                          : PinInput::Any);
  } else {
    const SecretBytes contents = must(readSecretFile(opts.secretKeyPath));
    checkInputs(opts);
    // Standard input carries one thing; nothing of it is read before this.
    if (fromInput && IsEncrypted(AsText(contents)) && !passwordsFromFile()) {
      fail("standard input carries data; give the password with QUORVANE_PASSWORD_FILE");
    }
    // Standard output then carries the signature text alone.
    fileKey =
        openSecretKey(contents, "done\n\n", toOutput ? Progress::ToError : Progress::ToOutput);
    lock.emplace(fileKey);
  }
  const Signer& key = tokenKey ? *tokenKey : static_cast<const Signer&>(fileKey);

  if (!opts.signaturePath.empty() && !toOutput) mkdirs(dirName(opts.signaturePath));

  const std::string_view untrusted =
      opts.untrustedComment.empty() ? DefaultUntrustedComment : opts.untrustedComment;
  // The files are hashed and signed side by side, and their signature files
  // written here one by one in the listed order, as if signed one after
  // another: on a failure the files before it are signed and none after it.
  DirectoryFlushes flushes;  // once per directory, not once per signature
  OrderedWork work;
  work.make = [&](std::size_t i, const std::atomic<bool>& stopping) {
    Result<std::string> text = signOne(key, files[i], opts.trustedComment, untrusted, stopping);
    // Verified under the key's public key before it can be written; a
    // failure names the key.
    if (!text && text.error().kind() == ErrorKind::BadSignature) {
      return Result<std::string>(
          Error(ErrorKind::BadSignature,
                tokenKey ? unverifiedTokenSignature(opts.secretKeyPath)
                         : format("the signature by the secret key %s does not verify under its "
                                  "public key",
                                  {opts.secretKeyPath})));
    }
    return text;
  };
  work.take = [&](std::size_t i, const std::string& text) {
    if (toOutput) return writeOut(text);
    return writeFile(signatureFile(opts, files[i]), text, 0644, &flushes);
  };
  // A worker blocked on a later file (a named pipe nobody writes, a
  // terminal) may never see that the run has ended, and would hold it up
  // for good: the failure ends the process at once, the signatures written
  // so far made durable first.
  work.failed = [&](const Error& failure) {
    (void)flushes.flush();
    failNow(failure);
  };
  check(runInOrder(files.size(), availableProcessors(), work));
  check(flushes.flush());
}

}  // namespace quorvane::cmd
