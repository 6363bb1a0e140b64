// Whole-file reads for the library operations that load a file themselves
// (public key, signature and secret key files), on the system layer's.
#pragma once

#include <string>

#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"

namespace quorvane {

// The file's contents, or the file system's error as
// "open PATH: <reason>" / "read PATH: <reason>", with an errno value for its
// code on every system. A file longer than MaxTextSize gives "PATH is too
// large"; no more than one byte past the cap is read.
Result<std::string> readWholeFile(const std::string& path);

// The same for a file that holds a secret: the contents, and every buffer
// they pass through, are wiped when done with.
Result<SecretBytes> readSecretFile(const std::string& path);

}  // namespace quorvane
