// -G: make a new key pair and write its two files.
#include "cli.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "system.hpp"
#include "overwrite.hpp"
#include "secret_key.hpp"
#include "token_key.hpp"

namespace quorvane::cmd {

namespace {

// Stops the command when something already stands at path, unless it is
// plainly absent.
void refuseExisting(const std::string& path) {
  StatResult st = statPath(path);
  if (st.exists) failf(kKeyFileExists, {path});
  if (!st.notFound) fail(*st.error);
}

// As refuseExisting, but for the secret key path: anything standing there
// counts, a link also when it leads nowhere, since the key is never written
// through a link someone may have left.
void refuseAnyEntry(const std::string& path) {
  if (must(entryKind(path)) != EntryKind::Missing) failf(kKeyFileExists, {path});
}

// With -f, the file the new secret key replaces: the key path, or the file
// its links lead to (the links stay, as with -C). Never a device, a named
// pipe or a directory.
std::string secretFileToReplace(const std::string& path) {
  // As every output: no link of another user's is followed, on the way or at the end.
  check(checkLinkOwners(path));
  return must(replaceTarget(path, must(entryKind(path))));
}

// A new secret key file where no key file stands. With -f, a link left
// there that leads nowhere goes first.
Status createSecretFile(const std::string& path, std::string_view text, bool force) {
  if (force && must(entryKind(path)) == EntryKind::Link) check(removeEntry(path));
  return createFile(path, text, 0600);
}

std::string summaryLines(const PublicKey& publicKey, const std::string& secretLine,
                         const std::string& publicPath) {
  std::string summary = secretLine;
  summary += "The public key was saved as " + shownOn(File::standardOutput(), publicPath) +
             " - That one can be public.\n";
  summary += "\n";
  summary += "Files signed using this key pair can be verified with the following command:\n";
  summary += "\n";
  summary += "quorvane -Vm <file> -P " + publicKey.String() + "\n";
  return summary;
}

// -G with a token's URI: the pair is made on the token, which keeps the
// secret key; only the public key file is written here.
void generateOnToken(const Options& opts) {
  const std::string& publicPath = opts.publicKeyPath;
  mkdirs(dirName(publicPath));
  if (!opts.force) refuseExisting(publicPath);
  refuseForeignLinks(publicPath);  // before the token is asked for anything
  const PublicKey publicKey = generateTokenKey(opts.secretKeyPath, opts.force);
  check(writeFile(publicPath, must(publicKey.MarshalText()), 0644));
  printOut(summaryLines(publicKey,
                        "The secret key was made on the token as " +
                            shownOn(File::standardOutput(), shownTokenUri(opts.secretKeyPath)) +
                            " - It never leaves the token.\n",
                        publicPath));
}

}  // namespace

void generateKeyPair(const Options& opts) {
  if (isTokenUri(opts.secretKeyPath)) return generateOnToken(opts);
  const std::string& secretPath = opts.secretKeyPath;
  const std::string& publicPath = opts.publicKeyPath;

  // A password file that cannot be read stops the command before it makes anything.
  if (!opts.withoutPassword) openPasswordFile();
  mkdirs(dirName(secretPath), 0700);  // nobody else is to see what is in it
  mkdirs(dirName(publicPath));
  std::string secretTarget = secretPath;
  File locked;  // with -f, the old key file, locked until the new one is in place
  if (opts.force) {
    secretTarget = secretFileToReplace(secretPath);
    if (must(entryKind(secretTarget)) == EntryKind::Regular) {
      locked = must(lockForChange(secretTarget, secretPath));
    }
  } else {
    refuseAnyEntry(secretPath);
    refuseForeignLinks(secretPath);  // on the way to it
    refuseExisting(publicPath);
  }
  refuseSameKeyFiles(secretPath, publicPath);
  refuseForeignLinks(publicPath);

  KeyPair pair = must(GenerateKey(SystemRandom()));
  KeyLock lock(pair.privateKey);
  const PublicKey& publicKey = pair.publicKey;
  const PrivateKey& privateKey = pair.privateKey;

  const std::string publicText = must(publicKey.MarshalText());

  const SecretBytes secretText = newSecretKeyText(privateKey, opts.withoutPassword);
  if (!opts.withoutPassword) printOut("done\n\n");

  // A new file either way, made with exactly 0600, whole and on disk before
  // its name appears: without -f nothing may have appeared at the path in
  // the meantime; with -f the old file is swapped out whole, so whoever
  // still holds it open never sees the new key.
  check(locked.valid() ? replaceFile(secretTarget, AsText(secretText), 0600, &locked)
                       : createSecretFile(secretTarget, AsText(secretText), opts.force));
  // Once more, now that the secret key exists: a link at the public key path
  // that led nowhere before may lead to it now.
  refuseSameKeyFiles(secretPath, publicPath);
  check(writeFile(publicPath, publicText, 0644));

  printOut(summaryLines(publicKey,
                        "The secret key was saved as " + shownOn(File::standardOutput(), secretPath) +
                            " - Keep it secret!\n",
                        publicPath));
}

}  // namespace quorvane::cmd
