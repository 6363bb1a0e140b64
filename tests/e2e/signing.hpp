// Shared pieces of the signing and verifying end-to-end tests: key pairs
// written straight through the library (no password, no key derivation),
// and helpers to run -S and -V with them.
#pragma once

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/signature.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::e2e {

// A key pair whose unencrypted secret key and public key files are in a case.
struct TestKeys {
  PublicKey pub;
  PrivateKey priv;
};

inline TestKeys writeKeys(const Case& c, std::string_view secretPath = "k.key",
                          std::string_view publicPath = "k.pub") {
  Result<KeyPair> pair = GenerateKey(SystemRandom());
  EXPECT_TRUE(pair.ok());
  if (!pair.ok()) return {};
  Result<SecretBytes> secretText = pair->privateKey.MarshalText();
  Result<std::string> publicText = pair->publicKey.MarshalText();
  EXPECT_TRUE(secretText.ok() && publicText.ok());
  if (!secretText.ok() || !publicText.ok()) return {};
  c.write(secretPath, AsText(secretText.value()), 0600);
  c.write(publicPath, publicText.value());
  return {pair->publicKey, pair->privateKey};
}

// Runs -S with the secret key k.key, then args.
inline RunResult runSign(const Case& c, std::vector<std::string> args, const RunOptions& o = {}) {
  args.insert(args.begin(), {"-S", "-s", "k.key"});
  return c.run(args, o);
}

// Runs -V with the public key k.pub, then args.
inline RunResult runVerify(const Case& c, std::vector<std::string> args, const RunOptions& o = {}) {
  args.insert(args.begin(), {"-V", "-p", "k.pub"});
  return c.run(args, o);
}

// n bytes that repeat only after a long period, so a lost, doubled or
// reordered block changes the content.
inline std::string varied(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (char& ch : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ch = static_cast<char>(x & 0xff);
  }
  return s;
}

// The lines of a text split at LF; a final LF gives no empty last line.
inline std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    lines.emplace_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

inline Signature parseSignature(const std::string& text) {
  Signature sig;
  Status s = sig.UnmarshalText(text);
  EXPECT_TRUE(s.ok()) << s.error().text();
  return sig;
}

#if !defined(_WIN32)
// Whether the program runs under strace here (not where the leak checker of
// a sanitizer build refuses to run under a tracer).
inline bool straceWorks() {
  if (::access("/usr/bin/strace", X_OK) != 0) return false;
  Case probe;
  RunOptions o;
  o.program = "/usr/bin/strace";
  return probe.run({"-o", "/dev/null", QUORVANE_BINARY, "-v"}, o).status == 0;
}
#endif

}  // namespace quorvane::e2e
