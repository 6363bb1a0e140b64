// -G: make a new key pair and write its two files.
#include <sodium.h>

#include "cli.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "files.hpp"
#include "keys.hpp"

namespace quorvane::cmd {

namespace {

// Stops the command when something already stands at path, unless it is
// plainly absent.
void refuseExisting(const std::string& path) {
  StatResult st = statPath(path);
  if (st.exists) {
    failf("%s already exists. Use -f if you really want to overwrite the existing key pair",
          {path});
  }
  if (!st.notFound) fail(*st.error);
}

// As refuseExisting, but for the secret key path: anything standing there
// counts, a link also when it leads nowhere, since the key is never written
// through a link someone may have left.
void refuseAnyEntry(const std::string& path) {
  Result<EntryKind> kind = entryKind(path);
  if (!kind) fail(kind.error());
  if (*kind != EntryKind::Missing) {
    failf("%s already exists. Use -f if you really want to overwrite the existing key pair",
          {path});
  }
}

// With -f, the file the new secret key replaces: the key path, or the file
// its links lead to (the links stay, as with -C). Never a device, a named
// pipe or a directory.
std::string secretFileToReplace(const std::string& path) {
  Result<EntryKind> kind = entryKind(path);
  if (!kind) fail(kind.error());
  Result<std::string> target = replaceTarget(path, *kind);
  if (!target) fail(target.error());
  return std::move(target).value();
}

// The public key written over the secret key would leave no secret key.
void refuseSameFile(const std::string& secretPath, const std::string& publicPath) {
  if (sameFile(secretPath, publicPath)) {
    fail("the secret key and the public key must be different files");
  }
}

bool samePassword(const SecretBytes& a, const SecretBytes& b) {
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

std::string encryptUnderNewPassword(const PrivateKey& key) {
  SecretBytes password;
  if (isTerm(File::standardInput())) {
    printOut("Please enter a password to protect the secret key.\n\n");
    password = readPassword(File::standardInput(), "Password: ");
    SecretBytes again = readPassword(File::standardInput(), "Password (one more time): ");
    if (!samePassword(password, again)) fail("passwords don't match");
  } else {
    // A script gives the password once; there is nobody to mistype it.
    password = readPassword(File::standardInput(), "Password: ");
  }
  printOut("Deriving a key from the password in order to encrypt the secret key... ");
  Result<std::string> text = EncryptKey(AsText(password), key);
  if (!text) {
    printOut("\n");
    fail(text.error());
  }
  return std::move(text).value();
}

}  // namespace

SecretBytes newSecretKeyText(const PrivateKey& key, bool withoutPassword) {
  if (withoutPassword) {
    Result<SecretBytes> plain = key.MarshalText();
    if (!plain) fail(plain.error());
    return std::move(plain).value();
  }
  const std::string encrypted = encryptUnderNewPassword(key);
  return SecretBytes(encrypted.begin(), encrypted.end());
}

void generateKeyPair(const Options& opts) {
  const std::string& secretPath = opts.secretKeyPath;
  const std::string& publicPath = opts.publicKeyPath;

  mkdirs(dirName(secretPath));
  mkdirs(dirName(publicPath));
  std::string secretTarget = secretPath;
  if (opts.force) {
    secretTarget = secretFileToReplace(secretPath);
  } else {
    refuseAnyEntry(secretPath);
    refuseExisting(publicPath);
  }
  refuseSameFile(secretPath, publicPath);

  Result<KeyPair> pair = GenerateKey(SystemRandom());
  if (!pair) fail(pair.error());
  KeyLock lock(pair->privateKey);
  const PublicKey& publicKey = pair->publicKey;
  const PrivateKey& privateKey = pair->privateKey;

  Result<std::string> publicText = publicKey.MarshalText();
  if (!publicText) fail(publicText.error());

  const SecretBytes secretText = newSecretKeyText(privateKey, opts.withoutPassword);
  if (!opts.withoutPassword) printOut("done\n\n");

  // A new file either way, made with exactly 0600 and on disk before we
  // report success: without -f nothing may have appeared at the path in the
  // meantime; with -f the old file is swapped out whole, so whoever still
  // holds it open never sees the new key.
  Status written = opts.force ? replaceFile(secretTarget, AsText(secretText), 0600)
                              : createFile(secretPath, AsText(secretText), 0600);
  if (!written) fail(written.error());
  // Once more, now that the secret key exists: a link at the public key path
  // that led nowhere before may lead to it now.
  refuseSameFile(secretPath, publicPath);
  if (Status st = writeFile(publicPath, publicText.value(), 0644); !st) {
    fail(st.error());
  }

  std::string summary;
  summary += "The secret key was saved as " + secretPath + " - Keep it secret!\n";
  summary += "The public key was saved as " + publicPath + " - That one can be public.\n";
  summary += "\n";
  summary += "Files signed using this key pair can be verified with the following command:\n";
  summary += "\n";
  summary += "quorvane -Vm <file> -P " + publicKey.String() + "\n";
  printOut(summary);
}

}  // namespace quorvane::cmd
