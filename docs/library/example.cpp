// Signs a message held in memory and verifies the signature text, with a
// key pair made for the occasion; prints the signature text and what was
// verified. Build and run:
//   c++ -std=c++20 example.cpp $(pkg-config --cflags --libs quorvane) && ./a.out
#include <cstdint>
#include <cstdio>
#include <quorvane/quorvane.hpp>
#include <span>
#include <string>
#include <string_view>

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int failed(const quorvane::Error& error) {
  std::fprintf(stderr, "%s\n", error.text().c_str());
  return 1;
}

}  // namespace

int main() {
  // A real signer loads its key: quorvane::PrivateKeyFromFile(path, password).
  auto pair = quorvane::GenerateKey(quorvane::SystemRandom());
  if (!pair) return failed(pair.error());

  const std::string message = "release 1.0 contents\n";
  // The trusted comment is covered by the signature, the untrusted one is not.
  auto text = quorvane::SignWithComments(pair->privateKey, bytesOf(message), "release 1.0",
                                         "signed in memory");
  if (!text) return failed(text.error());
  std::fputs(text->c_str(), stdout);

  // Verify: a plain yes or no, or the kind and trusted comment of what held.
  if (!quorvane::Verify(pair->publicKey, bytesOf(message), *text)) {
    return failed(quorvane::Error("the signature does not verify"));
  }
  if (quorvane::Verify(pair->publicKey, bytesOf(message + "changed"), *text)) {
    return failed(quorvane::Error("a changed message verifies"));
  }
  quorvane::Signature signature;
  if (auto parsed = signature.UnmarshalText(*text); !parsed) return failed(parsed.error());
  auto verified = quorvane::VerifySignature(pair->publicKey, bytesOf(message), signature,
                                            quorvane::Accept::PrehashedOnly);
  if (!verified) return failed(verified.error());
  std::printf("verified: %s\n", verified->TrustedComment.c_str());
  return 0;
}
