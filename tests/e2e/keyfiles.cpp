/*
 * Generates keys and builds the texts that key files and program messages should hold, so a test
 * can set up its input and compare results byte for byte. Library failures are recorded with
 * EXPECT, which does not end the test; an empty key or string then comes back, and the caller runs
 * on with it.
 */
#include "keyfiles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>

#include "encrypt.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::e2e {

PrivateKey newKey() {
  Result<KeyPair> pair = GenerateKey(SystemRandom());
  EXPECT_TRUE(pair.ok());
  return pair.ok() ? pair->privateKey : PrivateKey{};
}

std::string plainText(const PrivateKey& key) {
  Result<SecretBytes> text = key.MarshalText();
  EXPECT_TRUE(text.ok());
  return text.ok() ? std::string(AsText(text.value())) : "";
}

std::string publicText(const PrivateKey& key) {
  char id[17];
  // The ID is printed in upper-case hex without zero padding, so an ID of 0x1A gives "1A". Sixteen
  // digits and the terminating null just fill the buffer.
  std::snprintf(id, sizeof id, "%" PRIX64, key.ID());
  return std::string("untrusted comment: quorvane public key: ") + id + "\n" +
         key.Public().String();
}

std::string cheapEncrypted(std::string_view password, const PlainKey& plain) {
  SecretKeyRecord record;
  record.kdf = KdfScrypt;
  record.opsLimit = 524288;  // N = 2^14, r = 8, p = 1
  record.memLimit = 16777216;
  // The salt must be in the record before encryptKey runs: the section is encrypted with the same
  // salt and limits that the record stores for decrypting it later.
  EXPECT_TRUE(ReadFull(SystemRandom(), record.salt).ok());
  Result<EncryptedSection> section =
      encryptKey(password, record.salt, record.opsLimit, record.memLimit, plain);
  EXPECT_TRUE(section.ok());
  if (!section.ok()) return "";
  record.section.bytes = *section;
  return std::string(AsText(record.text()));
}

std::string cheapEncrypted(std::string_view password, const PrivateKey& key) {
  // Sharing the PlainKey overload keeps both kinds of test key on the same salt, limits and
  // layout.
  return cheapEncrypted(password, plainKeyOf(key));
}

PrivateKey parsePlain(std::string_view text) {
  PrivateKey key;
  Status st = key.UnmarshalText(text);
  // The error is only evaluated when the check fails, so a good status is never asked for one.
  EXPECT_TRUE(st.ok()) << st.error().text();
  return key;
}

bool sameKey(const PrivateKey& a, const PrivateKey& b) {
  return a.ID() == b.ID() && a.Bytes().bytes == b.Bytes().bytes;
}

std::string existsError(std::string_view path) {
  return "Error: " + std::string(path) +
         " already exists. Use -f if you really want to overwrite the existing key pair\n";
}

std::string summary(std::string_view secretPath, std::string_view publicPath,
                    std::string_view keyString) {
  return "The secret key was saved as " + std::string(secretPath) + " - Keep it secret!\n" +
         "The public key was saved as " + std::string(publicPath) + " - That one can be public.\n" +
         "\n" + "Files signed using this key pair can be verified with the following command:\n" +
         "\n" + "quorvane -Vm <file> -P " + std::string(keyString) + "\n";
}

}  // namespace quorvane::e2e
