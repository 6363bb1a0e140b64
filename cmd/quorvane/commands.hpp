// The five commands, one file each; main runs the one the options choose.
// Each returns on success and ends early through exit or exitf (cli.hpp)
// on its first failure.
#pragma once

#include "options.hpp"

namespace quorvane::cmd {

void generateKeyPair(const Options& opts);   // -G
void restorePublicKey(const Options& opts);  // -R
void changePassword(const Options& opts);    // -C
void signFiles(const Options& opts);         // -S
void verifyFile(const Options& opts);        // -V

}  // namespace quorvane::cmd
