// The five commands. Each returns on success and ends the process through
// exit or exitf on its first failure.
#pragma once

#include <string_view>

#include "options.hpp"
#include "quorvane/private_key.hpp"

namespace quorvane::cmd {

void generateKeyPair(const Options& opts);   // -G
void restorePublicKey(const Options& opts);  // -R
void changePassword(const Options& opts);    // -C
void signFiles(const Options& opts);         // -S
void verifyFile(const Options& opts);        // -V

// The secret key loading sequence shared by -S, -R and -C: reads the key
// file, asks for the password and decrypts when it is encrypted (printing
// the progress line and then completion), otherwise parses it.
PrivateKey loadSecretKey(const std::string& path, std::string_view completion);

}  // namespace quorvane::cmd
