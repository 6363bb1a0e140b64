// Windows has no PKCS#11 helper yet: a token key is refused at once.
#include "cli.hpp"
#include "token_key.hpp"

namespace quorvane::cmd {

namespace {
[[noreturn]] void unsupported() { fail("PKCS#11 keys are not supported on Windows yet"); }
}  // namespace

std::unique_ptr<Signer> openTokenKey(const std::string&, PinInput) { unsupported(); }
PublicKey tokenPublicKey(const std::string&) { unsupported(); }
PublicKey generateTokenKey(const std::string&, bool) { unsupported(); }
std::string unverifiedTokenSignature(const std::string&) { unsupported(); }

}  // namespace quorvane::cmd
