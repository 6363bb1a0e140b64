// Verifies FILE against SIGNATURE with the public key file PUBKEY through the
// installed library, and prints the trusted comment.
// Usage: verify_file PUBKEY FILE SIGNATURE
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include <quorvane/quorvane.hpp>

#ifdef QUORVANE_CONSUMER_AFTER_CXX20
static_assert(__cplusplus > 202002L, "built as C++20 although the consumer asked for a later standard");
#endif

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  quorvane::Result<quorvane::PublicKey> key = quorvane::PublicKeyFromFile(argv[1]);
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().text().c_str());
    return 1;
  }
  quorvane::Result<quorvane::Signature> sig = quorvane::SignatureFromFile(argv[3]);
  if (!sig) {
    std::fprintf(stderr, "%s\n", sig.error().text().c_str());
    return 1;
  }
  quorvane::Result<std::string> text = sig->MarshalText();
  int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !text) return 1;
  quorvane::FileStream file(fd, argv[2]);
  std::unique_ptr<quorvane::Reader> reader = quorvane::NewReader(file);
  std::array<std::uint8_t, 65536> buf{};
  for (;;) {
    quorvane::ReadResult r = reader->Read(buf);
    if (r.error) {
      std::fprintf(stderr, "%s\n", r.error->text().c_str());
      return 1;
    }
    if (r.eof) break;
  }
  ::close(fd);
  if (!reader->Verify(*key, *text)) {
    std::fprintf(stderr, "signature verification failed\n");
    return 1;
  }
  std::printf("verified: %s\n", sig->TrustedComment.c_str());
  return 0;
}
