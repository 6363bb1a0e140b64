// The kinds the library's failures carry, so that a caller can test what
// failed without comparing texts. The texts themselves are each operation's
// own tests' business.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "encrypt.hpp"
#include "key_record.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"
#include "test_files.hpp"
#include "test_keys.hpp"

namespace quorvane {
namespace {

using testing::bytesOf;

// Both comments are fixed, as no case here looks at them. value() ends the program if signing
// fails, so a caller always gets a text.
std::string signatureText(const KeyPair& pair, std::string_view message) {
  return SignWithComments(pair.privateKey, bytesOf(message), "timestamp:1", "u").value();
}

// A parse failure is recorded without stopping the test, because gtest's ASSERT macros can't be
// used in a function that returns a value; the signature is then returned as the failed parse left
// it.
Signature parsed(const std::string& text) {
  Signature sig;
  EXPECT_TRUE(sig.UnmarshalText(text).ok());
  return sig;
}

TEST(ErrorKind, OfTheLibrarysFailures) {
  const KeyPair a = testing::keyPairFromByte(1);
  const KeyPair b = testing::keyPairFromByte(2);
  const std::array<std::uint8_t, SecretKeyRecord::kSaltSize> salt{};
  const std::string encrypted =
      encryptKeyText("right", a.privateKey, salt, 32768, 33554432).value();
  std::string damaged = encrypted;
  // '*' is outside the base64 alphabet, and replacing a character keeps the length, so the text is
  // wrong in its encoding and not in its size.
  damaged[damaged.size() - 5] = '*';
  const Signature good = parsed(signatureText(a, "message"));
  // Only the algorithm changes: the key ID is still that of pair a, so the legacy case below, run
  // with a's own key and message, isn't refused for its key ID.
  Signature legacy = good;
  legacy.Algorithm = AlgorithmLegacy;
  testing::TempDir dir;

  struct Case {
    const char* what;
    // Nothing runs until the loop calls it. Most cases capture the locals above by reference, so
    // those must outlive the loop.
    std::function<Error()> failure;
    ErrorKind want;
  };
  const std::vector<Case> cases = {
      {"wrong password", [&] { return DecryptKey("wrong", encrypted).error(); },
       ErrorKind::WrongPassword},
      {"encrypted key text not base64", [&] { return DecryptKey("right", damaged).error(); },
       ErrorKind::MalformedInput},
      {"plain key given to DecryptKey",
       [&] { return DecryptKey("right", AsText(a.privateKey.MarshalText().value())).error(); },
       ErrorKind::MalformedInput},
      {"secret key text",
       [] {
         // Three base64 characters hold 18 bits, just two whole bytes, far short of a key.
         PrivateKey k;
         return k.UnmarshalText("RWQ").error();
       },
       ErrorKind::MalformedInput},
      {"public key text",
       [] {
         PublicKey k;
         return k.UnmarshalText("RWQ").error();
       },
       ErrorKind::MalformedInput},
      {"signature text",
       [] {
         Signature s;
         return s.UnmarshalText("a\nb\nc\n").error();
       },
       ErrorKind::MalformedInput},
      {"missing public key file", [&] { return PublicKeyFromFile(dir.path + "/none").error(); },
       ErrorKind::Io},
      {"missing signature file", [&] { return SignatureFromFile(dir.path + "/none").error(); },
       ErrorKind::Io},
      {"missing file to verify",
       [&] { return VerifyFile(a.publicKey, dir.path + "/none", good).error(); }, ErrorKind::Io},
      {"changed message",
       [&] { return VerifySignature(a.publicKey, bytesOf("messagE"), good).error(); },
       ErrorKind::BadSignature},
      {"legacy where prehashed only",
       [&] {
         return VerifySignature(a.publicKey, bytesOf("message"), legacy, Accept::PrehashedOnly)
             .error();
       },
       ErrorKind::LegacyRefused},
      {"another key",
       [&] { return VerifySignature(b.publicKey, bytesOf("message"), good).error(); },
       ErrorKind::KeyIdMismatch},
  };
  for (const Case& c : cases) {
    const Error e = c.failure();
    // The error of a success has an empty text, so this line catches an operation that
    // unexpectedly succeeded.
    EXPECT_FALSE(e.text().empty()) << c.what;
    EXPECT_EQ(e.kind(), c.want) << c.what << ": " << e.text();
  }
  // Texts as they always were.
  EXPECT_EQ(DecryptKey("wrong", encrypted).error().text(), "quorvane: decryption failed");
  // The message differs from the signed one only in the case of its last letter.
  EXPECT_EQ(VerifySignature(a.publicKey, bytesOf("messagE"), good).error().text(),
            "quorvane: signature verification failed");
  // Besides its kind, an I/O failure keeps the system's error number.
  EXPECT_EQ(PublicKeyFromFile(dir.path + "/none").error().code(), ENOENT);
}

TEST(ErrorKind, KeyIdMismatchCarriesBothIds) {
  const KeyPair a = testing::keyPairFromByte(1);
  const KeyPair b = testing::keyPairFromByte(2);
  const Signature sig = parsed(signatureText(a, "m"));
  Signature legacy = parsed(signatureText(a, "m"));
  legacy.Algorithm = AlgorithmLegacy;
  testing::ScriptedStream stream({testing::Chunk("m", true)});
  // Both verifications run while the list is built, before the first check, so the stream is used
  // once. The legacy signature goes through VerifyStream to show that the mismatch is reported
  // there too.
  for (const Error& e : {VerifySignature(b.publicKey, bytesOf("m"), sig).error(),
                         VerifyStream(b.publicKey, stream, legacy).error()}) {
    EXPECT_EQ(e.kind(), ErrorKind::KeyIdMismatch);
    EXPECT_EQ(e.text(), "quorvane: key IDs do not match");
    // The two IDs must not be swapped: keyId() is that of the key given, b, and signatureKeyId()
    // that of the signer, a.
    EXPECT_EQ(e.keyId(), b.publicKey.ID());
    EXPECT_EQ(e.signatureKeyId(), a.publicKey.ID());
  }
  // An error made from a text alone has kind Other and key ID 0; adding an errno value, as with
  // EIO below, makes it Io.
  const Error plain("x");
  EXPECT_EQ(plain.keyId(), 0u);
  EXPECT_EQ(plain.kind(), ErrorKind::Other);
  EXPECT_EQ(Error("x", EIO).kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace quorvane
