// -R: write the public key file again from the secret key.
#include "cli.hpp"
#include "commands.hpp"
#include "system.hpp"
#include "overwrite.hpp"
#include "secret_key.hpp"
#include "token_key.hpp"

namespace quorvane::cmd {

void restorePublicKey(const Options& opts) {
  // Both before the key is read, so no password is asked for nothing. The
  // public key written over the secret key would leave none, -f or not. A
  // failed query other than absence is left to the write to report.
  const bool onToken = isTokenUri(opts.secretKeyPath);
  if (!onToken) refuseSameKeyFiles(opts.secretKeyPath, opts.publicKeyPath);
  refuseForeignLinks(opts.publicKeyPath);
  if (!opts.force && statPath(opts.publicKeyPath).exists) {
    failf(kKeyFileExists, {opts.publicKeyPath});
  }

  if (onToken) {
    check(writeFile(opts.publicKeyPath, must(tokenPublicKey(opts.secretKeyPath).MarshalText()),
                    0644));
    return;
  }
  PrivateKey key = loadSecretKey(opts.secretKeyPath, "done\n");
  KeyLock lock(key);

  const std::string text = must(key.Public().MarshalText());
  check(writeFile(opts.publicKeyPath, text, 0644));
}

}  // namespace quorvane::cmd
