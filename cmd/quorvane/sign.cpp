// -S: sign each listed file with the secret key, one signature file per file.

#include "quorvane/sign.hpp"

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "drain.hpp"
#include "files.hpp"
#include "overwrite.hpp"
#include "secret_key.hpp"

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

  PrivateKey key = loadSecretKey(opts.secretKeyPath, "done\n\n");
  KeyLock lock(key);  // held while every file is hashed: keep it out of swap

  if (!opts.signaturePath.empty()) mkdirs(dirName(opts.signaturePath));

  const std::string_view untrusted =
      opts.untrustedComment.empty() ? kDefaultUntrustedComment : opts.untrustedComment;
  DirectoryFlushes flushes;  // once per directory, not once per signature
  for (const std::string& path : files) {
    const std::string trusted =
        opts.trustedComment.empty() ? defaultTrustedComment(path) : opts.trustedComment;
    // A file name can carry a line break; the files before it stay signed.
    if (!singleLine(trusted)) fail("trusted comment must be a single line");

    File in = must(openFile(path, OpenMode::Read));
    if (isDirectory(in)) failf("%s is a directory", {path});

    adviseSequential(in);
    FileReader file(in, path);
    std::unique_ptr<Reader> reader = NewReader(file);
    Status read = drain(*reader);
    in.close();
    check(read);

    const std::string text = must(reader->SignWithComments(key, trusted, untrusted));
    check(writeFile(signatureFile(opts, path), text, 0644, &flushes));
  }
  check(flushes.flush());
}

}  // namespace quorvane::cmd
