// -S: sign each listed file with the secret key, one signature file per file.

#include "quorvane/sign.hpp"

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
#include "files.hpp"
#include "overwrite.hpp"
#include "ordered.hpp"
#include "platform/process.hpp"
#include "secret_key.hpp"
#include "token_key.hpp"

namespace quorvane::cmd {

namespace {

constexpr std::string_view kDefaultUntrustedComment = "signature from quorvane secret key";

// A comment with LF or CR renders into a signature file whose parsed comment
// differs from the signed one, so the signature would never verify.
bool singleLine(std::string_view comment) {
  return comment.find_first_of("\r\n") == std::string_view::npos;
}

std::string defaultTrustedComment(const std::string& path) {
  return format("timestamp:%d\tfilename:%s",
                {static_cast<long long>(std::time(nullptr)), baseName(path)});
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

  Result<File> in = openFile(path, OpenMode::Read);
  if (!in) return in.error();
  if (isDirectory(*in)) return Error(format("%s is a directory", {path}));

  adviseSequential(*in);
  FileReader file(*in, path);
  std::unique_ptr<Reader> reader = NewReader(file);
  Status read = drain(*reader, [&](std::span<const std::uint8_t>) -> Status {
    if (stopping.load(std::memory_order_relaxed)) return Error("stopped");
    return {};
  });
  in->close();
  if (!read) return read.error();
  return reader->SignWithComments(key, trusted, untrusted);
}

}  // namespace

void signFiles(const Options& opts) {
  const auto& files = opts.files.values;
  if (files.empty()) fail("no files to sign. Use -m to specify one or more file paths");
  if (files.size() > 1 && !opts.signaturePath.empty()) {
    fail("-x cannot be used when more than one file should be signed");
  }
  // Checked before the key is loaded: a bad comment must not cost a password prompt.
  if (!singleLine(opts.trustedComment)) fail("trusted comment must be a single line");
  if (!singleLine(opts.untrustedComment)) fail("untrusted comment must be a single line");

  refuseSignaturesOverInputs(opts);

  // A key in a file is loaded and held here; a key on a token stays there.
  std::unique_ptr<Signer> tokenKey;
  PrivateKey fileKey;
  std::optional<KeyLock> lock;  // held while every file is hashed: keep it out of swap
  if (isTokenUri(opts.secretKeyPath)) {
    tokenKey = openTokenKey(opts.secretKeyPath);
  } else {
    fileKey = loadSecretKey(opts.secretKeyPath, "done\n\n");
    lock.emplace(fileKey);
  }
  const Signer& key = tokenKey ? *tokenKey : static_cast<const Signer&>(fileKey);

  if (!opts.signaturePath.empty()) mkdirs(dirName(opts.signaturePath));

  const std::string_view untrusted =
      opts.untrustedComment.empty() ? kDefaultUntrustedComment : opts.untrustedComment;
  // The files are hashed and signed side by side, and their signature files
  // written here one by one in the listed order, as if signed one after
  // another: on a failure the files before it are signed and none after it.
  DirectoryFlushes flushes;  // once per directory, not once per signature
  OrderedWork work;
  work.make = [&](std::size_t i, const std::atomic<bool>& stopping) {
    return signOne(key, files[i], opts.trustedComment, untrusted, stopping);
  };
  work.take = [&](std::size_t i, const std::string& text) {
    return writeFile(signatureFile(opts, files[i]), text, 0644, &flushes);
  };
  check(runInOrder(files.size(), availableProcessors(), work));
  check(flushes.flush());
}

}  // namespace quorvane::cmd
