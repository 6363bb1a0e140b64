// The secret key loading sequence shared by -S, -R and -C.

#include "cli.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "files.hpp"
#include "keys.hpp"

namespace quorvane::cmd {

// The key's bytes lock themselves; this covers the whole record for as long
// as the command holds it, counted with every other lock on its pages.
KeyLock::KeyLock(PrivateKey& key) : key_(key) { LockMemory(&key_, sizeof key_); }

KeyLock::~KeyLock() { UnlockMemory(&key_, sizeof key_); }

PrivateKey openSecretKey(const SecretBytes& contents, std::string_view completion) {
  std::string_view text = AsText(contents);
  if (!IsEncrypted(text)) {
    PrivateKey key;
    if (Status st = key.UnmarshalText(text); !st) fail(st.error());
    return key;
  }
  SecretBytes password = readPassword(File::standardInput(), "Password: ");
  printOut("Deriving a key from the password in order to decrypt the secret key... ");
  Result<PrivateKey> key = DecryptKey(AsText(password), text);
  if (!key) {
    printOut("\n");
    // A derivation that could not run (no memory) says nothing about the password.
    if (key.error().code() != 0) fail(key.error());
    failf("invalid password: %v", {key.error()});
  }
  printOut(completion);
  return std::move(key).value();
}

PrivateKey loadSecretKey(const std::string& path, std::string_view completion) {
  Result<SecretBytes> contents = readSecretFile(path);
  if (!contents) fail(contents.error());
  return openSecretKey(contents.value(), completion);
}

}  // namespace quorvane::cmd
