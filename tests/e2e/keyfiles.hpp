// Key files and expected texts for the end-to-end tests of the key commands.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "key_record.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"

namespace quorvane::e2e {

inline constexpr std::string_view kEncrypting =
    "Deriving a key from the password in order to encrypt the secret key... ";
inline constexpr std::string_view kDecrypting =
    "Deriving a key from the password in order to decrypt the secret key... ";
inline constexpr std::string_view kSecretComment =
    "untrusted comment: quorvane encrypted secret key\n";

// A fresh key pair's secret key.
PrivateKey newKey();

// The unencrypted secret key text of key.
std::string plainText(const PrivateKey& key);

// The public key file text of key's pair.
std::string publicText(const PrivateKey& key);

// Key encrypted under password, with stored scrypt limits so small that
// decrypting it takes milliseconds rather than a GiB of scrypt.
std::string cheapEncrypted(std::string_view password, const PrivateKey& key);
// The same for the key ID and secret key bytes as given, whether or not they make a key.
std::string cheapEncrypted(std::string_view password, const PlainKey& plain);

// Parses an unencrypted secret key text; fails the test when it does not parse.
PrivateKey parsePlain(std::string_view text);

// Whether two keys have the same ID and key bytes.
bool sameKey(const PrivateKey& a, const PrivateKey& b);

// "Error: PATH already exists. ..." with its line end.
std::string existsError(std::string_view path);

// The six summary lines of -G.
std::string summary(std::string_view secretPath, std::string_view publicPath,
                    std::string_view keyString);

// bits as the current umask leaves them on a newly created file.
inline unsigned created(unsigned bits) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return bits & ~static_cast<unsigned>(mask);
}

}  // namespace quorvane::e2e
