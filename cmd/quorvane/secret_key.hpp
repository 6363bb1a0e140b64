// The secret key as the commands meet it: loaded from its file and opened
// (decrypted under the password it asks for, when encrypted), the text of a
// new key file (with the new password dialogue), and the lock that keeps a
// decrypted key out of swap.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/private_key.hpp"
#include "quorvane/secret.hpp"

namespace quorvane::cmd {

// Where the progress line of a key derivation goes: standard output, or
// standard error when standard output carries a result (-S -x -).
enum class Progress { ToOutput, ToError };

// The secret key loading sequence shared by -S, -R and -C: reads the key
// file at path, then opens its contents as openSecretKey does.
PrivateKey loadSecretKey(const std::string& path, std::string_view completion);

// The loading sequence from its encryption test on: asks for the password
// and decrypts when contents are encrypted (progress line, then completion),
// otherwise parses them. Ends the command on failure.
PrivateKey openSecretKey(const SecretBytes& contents, std::string_view completion,
                         Progress progress = Progress::ToOutput);

// The new secret key file text. With withoutPassword it is the unencrypted
// form. Otherwise it asks for a new password (twice on a terminal, after an
// introduction), announces the key derivation on an open progress line and
// encrypts key under that password; the caller completes the progress line.
// Ends the command on failure.
SecretBytes newSecretKeyText(const PrivateKey& key, bool withoutPassword);

// Locks the memory of a key against swapping for as long as it lives. Where
// the system refuses, the key stays usable, merely unlocked.
class KeyLock {
 public:
  explicit KeyLock(PrivateKey& key);
  ~KeyLock();
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

 private:
  PrivateKey& key_;
};

}  // namespace quorvane::cmd
