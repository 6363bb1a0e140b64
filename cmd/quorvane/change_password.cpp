// -C: rewrite the secret key under a new password, or without one.
#include "cli.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "system.hpp"
#include "secret_key.hpp"
#include "token_key.hpp"

namespace quorvane::cmd {

namespace {

// The file to replace: the key path itself, or the file its links lead to.
// Where the path cannot be examined, the read that follows says why.
std::string keyFileToReplace(const std::string& path) {
  // As every output: no link of another user's is followed, on the way or at the end.
  check(checkLinkOwners(path));
  Result<EntryKind> kind = entryKind(path);
  if (!kind) return path;
  return must(replaceTarget(path, *kind));
}

}  // namespace

void changePassword(const Options& opts) {
  const std::string& path = opts.secretKeyPath;
  if (isTokenUri(path)) fail("a token's PIN is changed with the token's own tools");
  const std::string target = keyFileToReplace(path);

  // Held until the new key is in place: a second change would otherwise
  // take this one's temporary file for a leftover.
  File locked = must(lockForChange(target, path));
  const SecretBytes contents = must(readAllSecret(locked, target));
  if (opts.withoutPassword) {
    printOut(format("Key encryption for [%s] is going to be removed.\n",
                    {shownOn(File::standardOutput(), path)}));
  }
  PrivateKey key = openSecretKey(contents, "done\n\n");
  KeyLock lock(key);

  const SecretBytes newText = newSecretKeyText(key, opts.withoutPassword);

  // The old key stays whole until the rename swaps in a new one that is
  // completely on disk with owner-only bits. The temporary file is made
  // afresh: whatever was planted at its name never sees the key.
  check(replaceFile(target, AsText(newText), 0600, &locked));

  printOut(opts.withoutPassword ? "Password removed.\n" : "done\n\nPassword updated.\n");
}

}  // namespace quorvane::cmd
