// A secret key whose public half is not the one its seed makes: a bit flipped
// in an unencrypted key file, an encrypted key whose KDF tag was zeroed so
// that its encrypted bytes read as a key in the clear, and an encrypted key
// whose halves were already apart when it was encrypted. Every command that
// loads the key refuses it before it signs or writes anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base64.hpp"
#include "harness.hpp"
#include "key_record.hpp"
#include "keyfiles.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::e2e {
namespace {

constexpr std::size_t kSectionAt = 54;  // where the key section starts in the record
constexpr std::size_t kPublicInPlain = 8 + 32;  // after the key ID and the seed

std::vector<std::uint8_t> recordOf(const std::string& text) {
  std::vector<std::uint8_t> blob;
  EXPECT_TRUE(base64DecodeInto(text.substr(kSecretComment.size()), blob).ok());
  EXPECT_EQ(blob.size(), SecretKeyRecord::kSize);
  return blob;
}

std::string textOf(const std::vector<std::uint8_t>& blob) {
  return std::string(kSecretComment) + base64Encode(blob);
}

// The unencrypted key with one bit of its public half flipped.
std::string flippedPublicBit(const PrivateKey& key) {
  std::vector<std::uint8_t> blob = recordOf(plainText(key));
  blob[kSectionAt + kPublicInPlain + 5] ^= 0x10;
  return textOf(blob);
}

// The encrypted key with its KDF tag zeroed: it now claims to be in the clear.
std::string zeroedKdfTag(const PrivateKey& key) {
  std::vector<std::uint8_t> blob = recordOf(cheapEncrypted("pw", key));
  blob[2] = blob[3] = 0;
  return textOf(blob);
}

// Encrypted, checksum and all, after the public half was damaged.
std::string encryptedMismatch(const PrivateKey& key) {
  PlainKey plain = plainKeyOf(key);
  plain[kPublicInPlain + 5] ^= 0x10;
  return cheapEncrypted("pw", plain);
}

TEST(DamagedSecretKey, RefusedBeforeAnythingIsSignedOrWritten) {
  const std::string kRefusal =
      "Error: quorvane: invalid private key: the public key does not match the secret key\n";
  const PrivateKey key = newKey();
  struct Key {
    const char* what;
    std::string text;
  };
  const Key keys[] = {
      {"public key bit flipped", flippedPublicBit(key)},
      {"KDF tag zeroed", zeroedKdfTag(key)},
      {"encrypted with a damaged public key", encryptedMismatch(key)},
  };
  struct Command {
    std::vector<std::string> args;
    const char* output;  // a file the command would have written
  };
  const Command commands[] = {
      {{"-S", "-s", "k.key", "-m", "msg"}, "msg.quorvan"},
      {{"-R", "-s", "k.key", "-p", "k.pub"}, "k.pub"},
      {{"-C", "-W", "-s", "k.key"}, nullptr},
  };
  for (const Key& k : keys) {
    for (const Command& cmd : commands) {
      Case c;
      c.write("k.key", k.text, 0600);
      c.write("msg", "a message");
      // The password of the encrypted one; a key in the clear asks for none.
      RunResult r = c.run(cmd.args, "pw\n");
      const std::string what = std::string(k.what) + ", " + cmd.args[0];
      EXPECT_EQ(r.status, 1) << what << r;
      EXPECT_EQ(r.err, kRefusal) << what << r;
      if (cmd.output != nullptr) {
        EXPECT_FALSE(c.exists(cmd.output)) << what;
      }
      EXPECT_EQ(c.read("k.key"), k.text) << what;
    }
  }
}

}  // namespace
}  // namespace quorvane::e2e
