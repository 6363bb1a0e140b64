#include "secret_key.hpp"

#include "cli.hpp"
#include "console.hpp"
#include "system.hpp"

namespace quorvane::cmd {

namespace {

// Asks for the new password: twice on a terminal, so that a typing mistake
// nobody saw does not lock the key away.
SecretBytes newPassword() {
  File& in = File::standardInput();
  if (!passwordsTyped(in)) {
    // A script or a password file gives the password once, as it is; there is nobody to
    // mistype it.
    return readPassword(in, "Password: ");
  }
  printOut("Please enter a password to protect the secret key.\n\n");
  SecretBytes password = readPassword(in, "Password: ");
  // Refused before it is typed again: the second entry could not make it usable.
  refuseControlCharacters(password);
  const SecretBytes again = readPassword(in, "Password (one more time): ");
  if (!ConstantTimeEqual(password, again)) fail("passwords don't match");
  return password;
}

// The progress line goes where progress says.
void showProgress(Progress progress, std::string_view text) {
  if (progress == Progress::ToOutput) {
    printOut(text);
  } else {
    check(writeStderr(text));
  }
}

}  // namespace

// The key's bytes lock themselves; this covers the whole record for as long
// as the command holds it, counted with every other lock on its pages.
KeyLock::KeyLock(PrivateKey& key) : key_(key) { LockMemory(&key_, sizeof key_); }

KeyLock::~KeyLock() { UnlockMemory(&key_, sizeof key_); }

PrivateKey loadSecretKey(const std::string& path, std::string_view completion) {
  const SecretBytes contents = must(readSecretFile(path));
  return openSecretKey(contents, completion);
}

PrivateKey openSecretKey(const SecretBytes& contents, std::string_view completion,
                         Progress progress) {
  // Decoded once: the secret key's characters go through the decoder once per load.
  const SecretKeyText text = SecretKeyText::Decode(AsText(contents));
  if (!text.IsEncrypted()) return must(text.Unmarshal());
  const SecretBytes password = readPassword(File::standardInput(), "Password: ");
  showProgress(progress, "Deriving a key from the password in order to decrypt the secret key... ");
  Result<PrivateKey> key = text.Decrypt(AsText(password));
  if (!key) {
    showProgress(progress, "\n");
    // A derivation that could not run (no memory) says nothing about the password, and a key
    // that opened but whose halves do not belong together is damaged, not locked.
    if (key.error().code() != 0 || key.error().text() == KeyMismatch) fail(key.error());
    failf("invalid password: %v", {key.error()});
  }
  showProgress(progress, completion);
  return std::move(key).value();
}

SecretBytes newSecretKeyText(const PrivateKey& key, bool withoutPassword) {
  if (withoutPassword) return must(key.MarshalText());
  const SecretBytes password = newPassword();
  printOut("Deriving a key from the password in order to encrypt the secret key... ");
  Result<std::string> text = EncryptKey(AsText(password), key);
  if (!text) {
    printOut("\n");
    fail(text.error());
  }
  return SecretBytes(text->begin(), text->end());
}

}  // namespace quorvane::cmd
