// -R: write the public key file again from the secret key.
#include "cli.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "keys.hpp"

namespace quorvane::cmd {

void restorePublicKey(const Options& opts) {
  // Before anything else, so no password is asked for nothing. A failed
  // query other than absence is left to the write to report.
  if (!opts.force && statPath(opts.publicKeyPath).exists) {
    failf("%s already exists. Use -f if you really want to overwrite the existing key pair",
          {opts.publicKeyPath});
  }

  PrivateKey key = loadSecretKey(opts.secretKeyPath, "done\n");
  KeyLock lock(key);

  Result<std::string> text = key.Public().MarshalText();
  if (!text) fail(text.error());
  if (Status st = writeFile(opts.publicKeyPath, text.value(), 0644); !st) {
    fail(st.error());
  }
}

}  // namespace quorvane::cmd
