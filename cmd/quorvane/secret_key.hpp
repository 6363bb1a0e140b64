// Pieces of the key commands that more than one command runs: opening a
// secret key text already read, the new password dialogue, and keeping a
// decrypted key out of swap.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/private_key.hpp"
#include "quorvane/secret.hpp"

namespace quorvane::cmd {

// The loading sequence from its encryption test on: asks for the password
// and decrypts when contents are encrypted (progress line, then completion),
// otherwise parses them. Ends the process on failure.
PrivateKey openSecretKey(const SecretBytes& contents, std::string_view completion);

// The new secret key file text. With withoutPassword it is the unencrypted
// form. Otherwise it asks for a new password (twice on a terminal, after an
// introduction), announces the key derivation on an open progress line and
// encrypts key under that password; the caller completes the progress line.
// Ends the process on failure.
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
