// Verifies FILE against SIGNATURE with the public key file PUBKEY through the
// installed library, and prints the trusted comment. Both kinds of signature
// verify, as with quorvane -V; the code is the README's library example.
// Usage: verify_file PUBKEY FILE SIGNATURE
#include <cstdio>
#include <quorvane/quorvane.hpp>
#include <string>

#ifdef QUORVANE_CONSUMER_AFTER_CXX20
static_assert(__cplusplus > 202002L,
              "built as C++20 although the consumer asked for a later standard");
#endif

// Verify a file against its signature file with a public key file; on
// success, the trusted comment (which the signature covers).
quorvane::Result<quorvane::Verified> check(const std::string& path, const std::string& pub,
                                           const std::string& sig) {
  auto key = quorvane::PublicKeyFromFile(pub);
  if (!key) return key.error();  // key.error().text() says why
  auto signature = quorvane::SignatureFromFile(sig);
  if (!signature) return signature.error();
  return quorvane::VerifyFile(*key, path, *signature);
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  quorvane::Result<quorvane::Verified> v = check(argv[2], argv[1], argv[3]);
  if (!v) {
    std::fprintf(stderr, "%s\n", v.error().text().c_str());
    return 1;
  }
  std::printf("verified: %s\n", v->TrustedComment.c_str());
  return 0;
}
