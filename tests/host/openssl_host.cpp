// A program that uses the library the way a host application does, beside
// its own use of OpenSSL. Each mode needs a process of its own, since
// OpenSSL sets itself up once per process:
//
//   openssl_host config-first    the host loads its OpenSSL configuration,
//                                then uses the library
//   openssl_host library-first   the other way round
//   openssl_host no-memory       OpenSSL cannot allocate: the library's hash
//                                reports errors and throws nothing
//
// In both configuration modes the host must still see its configuration
// (here: default properties that ask for FIPS algorithms) after the library
// ran, and the library must work all the same. Exit status 0 when all holds.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "quorvane/private_key.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/stream.hpp"
#include "scrypt.hpp"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Hands out one message, then the end.
class Message final : public quorvane::Stream {
 public:
  explicit Message(std::string_view text) : rest_(text) {}
  quorvane::ReadResult Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), rest_.size());
    std::copy_n(rest_.begin(), n, buffer.begin());
    rest_.remove_prefix(n);
    return {n, rest_.empty(), std::nullopt};
  }

 private:
  std::string_view rest_;
};

// Reads the whole message through a new Reader; the last read's result.
quorvane::ReadResult drain(quorvane::Reader& reader) {
  std::array<std::uint8_t, 16> buf{};
  for (;;) {
    quorvane::ReadResult r = reader.Read(buf);
    if (r.error || r.eof) return r;
  }
}

// Signs and verifies a message through a Reader, and runs scrypt (RFC 7914,
// second vector): everything for which the library calls OpenSSL.
void useLibrary(const char* when) {
  std::string what = std::string("library works ") + when;
  quorvane::Result<quorvane::KeyPair> pair = quorvane::GenerateKey(quorvane::SystemRandom());
  check(pair.ok(), (what + ": key pair").c_str());
  if (!pair.ok()) return;

  Message signing("a message");
  std::unique_ptr<quorvane::Reader> signer = quorvane::NewReader(signing);
  check(!drain(*signer).error, (what + ": reading to sign").c_str());
  quorvane::Result<std::string> text = signer->SignWithComments(pair->privateKey, "t", "u");
  check(text.ok(), (what + ": signing").c_str());
  if (!text.ok()) return;

  Message verifying("a message");
  std::unique_ptr<quorvane::Reader> verifier = quorvane::NewReader(verifying);
  check(!drain(*verifier).error, (what + ": reading to verify").c_str());
  check(verifier->Verify(pair->publicKey, *text), (what + ": verifying").c_str());
  check(quorvane::Verify(pair->publicKey, bytesOf("a message"), *text),
        (what + ": verifying the whole message").c_str());

  std::array<std::uint8_t, 64> out{};
  check(quorvane::scrypt(bytesOf("password"), bytesOf("NaCl"), 1024, 8, 16, out).ok() &&
            out[0] == 0xfd && out[1] == 0xba && out[63] == 0x40,
        (what + ": scrypt").c_str());
}

// A configuration whose effect the host can see: algorithms are fetched
// with the property "fips=yes" unless a fetch asks otherwise.
std::string writeConfig(const std::string& dir) {
  const std::string path = dir + "/openssl.cnf";
  std::ofstream(path) << "openssl_conf = openssl_init\n"
                         "[openssl_init]\n"
                         "alg_section = algorithm_sect\n"
                         "[algorithm_sect]\n"
                         "default_properties = fips=yes\n";
  return path;
}

void loadConfig(const std::string& path) {
  ::setenv("OPENSSL_CONF", path.c_str(), 1);
  check(OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1, "host loads its configuration");
}

void expectConfigInEffect(const char* when) {
  check(EVP_default_properties_is_fips_enabled(nullptr) == 1,
        (std::string("host's configuration in effect ") + when).c_str());
}

int configuration(bool hostFirst) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                    "/quorvane_host_XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string config = writeConfig(dir);
  if (hostFirst) {
    loadConfig(config);
    expectConfigInEffect("before the library");
    useLibrary("under the host's configuration");
  } else {
    useLibrary("before the host's configuration");
    loadConfig(config);
  }
  expectConfigInEffect("after the library");
  useLibrary("after the host's configuration");
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}

bool refuseAllocations = false;

void* hostMalloc(std::size_t n, const char*, int) {
  return refuseAllocations ? nullptr : std::malloc(n);
}
void* hostRealloc(void* p, std::size_t n, const char*, int) {
  return refuseAllocations ? nullptr : std::realloc(p, n);
}
void hostFree(void* p, const char*, int) { std::free(p); }

// Everything that needs OpenSSL memory fails with an error, first before the
// library has set anything up, then after it has; in between, and after, it
// works again.
int noMemory() {
  if (CRYPTO_set_mem_functions(hostMalloc, hostRealloc, hostFree) != 1) {
    std::fprintf(stderr, "CRYPTO_set_mem_functions refused\n");
    return 1;
  }
  quorvane::Result<quorvane::KeyPair> pair = quorvane::GenerateKey(quorvane::SystemRandom());
  if (!pair.ok()) return 1;
  const std::string memory = "Cannot allocate memory";
  std::string signature;
  for (const char* when : {"before set-up", "after set-up"}) {
    const std::string what(when);
    refuseAllocations = true;
    try {
      Message m("a message");
      std::unique_ptr<quorvane::Reader> reader = quorvane::NewReader(m);
      quorvane::ReadResult r = reader->Read(std::span<std::uint8_t>());
      check(r.error && r.error->text().find(memory) != std::string::npos,
            (what + ": Read reports the hash's failure").c_str());
      check(!reader->SignWithComments(pair->privateKey, "t", "u").ok(),
            (what + ": no signature").c_str());
      check(!reader->Verify(pair->publicKey, signature), (what + ": Reader::Verify").c_str());
      if (!signature.empty()) {
        check(!quorvane::Verify(pair->publicKey, bytesOf("a message"), signature),
              (what + ": Verify").c_str());
      }
    } catch (const std::exception& e) {
      check(false, (what + ": threw " + e.what()).c_str());
    }
    refuseAllocations = false;
    useLibrary(when);
    Message m("a message");
    std::unique_ptr<quorvane::Reader> reader = quorvane::NewReader(m);
    drain(*reader);
    quorvane::Result<std::string> text = reader->SignWithComments(pair->privateKey, "t", "u");
    if (text.ok()) signature = *text;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 2 ? argv[1] : "";
  int status = 2;
  if (mode == "config-first") status = configuration(true);
  if (mode == "library-first") status = configuration(false);
  if (mode == "no-memory") status = noMemory();
  if (status == 2) std::fprintf(stderr, "usage: openssl_host config-first|library-first|no-memory\n");
  return status;
}
