// -C: rewrite the secret key under a new password, or without one.
#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "keys.hpp"
#include "platform.hpp"

namespace quorvane::cmd {

void changePassword(const Options& opts) {
  const std::string& path = opts.secretKeyPath;

  Result<SecretBytes> contents = readSecretFile(path);
  if (!contents) exitf("Error: %v", {contents.error()});
  if (opts.withoutPassword) {
    printOut(format("Key encryption for [%s] is going to be removed.\n", {path}));
  }
  PrivateKey key = openSecretKey(contents.value(), "done\n\n");
  KeyLock lock(key);

  const SecretBytes newText = newSecretKeyText(key, opts.withoutPassword);

  // The old key stays whole until the rename swaps in a new one that is
  // completely on disk with owner-only bits, even over a stale temp file.
  const std::string tmp = path + ".tmp";
  if (Status st = writeFile(tmp, AsText(newText), 0600, true); !st) {
    ::unlink(tmp.c_str());
    exitf("Error: %v", {st.error()});
  }
  if (Status st = renameFile(tmp, path); !st) {
    exitf("Error: %v", {st.error()});
  }

  printOut(opts.withoutPassword ? "Password removed.\n" : "done\n\nPassword updated.\n");
}

}  // namespace quorvane::cmd
