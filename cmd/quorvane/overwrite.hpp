// What a command must never write over: one of its own inputs. Each check
// runs before any password is asked, so a slip on the command line costs
// neither a key nor a signature, nor a password typed for nothing.
#pragma once

#include <string>

#include "options.hpp"

namespace quorvane::cmd {

// -G, -R and -S, for each public key or signature path: ends the command
// when the path is a link another user made ("PATH is a link that belongs
// to another user", checkLinkOwners). The write checks again; this is so
// that nobody types a password for nothing.
void refuseForeignLinks(const std::string& path);

// -G and -R: "the secret key and the public key must be different files"
// when both paths lead to one file (sameFile).
void refuseSameKeyFiles(const std::string& secretPath, const std::string& publicPath);

// -S: ends the command when a signature file would replace a file being
// signed, the one it signs or any other in the list, before or after it
// ("the signature file and the signed file must be different files: PATH",
// naming the signature file), or
// the secret key ("the signature file and the secret key must be different
// files"), or when a signature path is a link of another user's
// (refuseForeignLinks). Nothing has been written by then. Standard input
// and output ("-") are left out.
void refuseSignaturesOverInputs(const Options& opts);

}  // namespace quorvane::cmd
