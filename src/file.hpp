// Whole-file reads for the two library operations that load a file
// themselves (public key and signature files).
#pragma once

#include <string>

#include "quorvane/result.hpp"

namespace quorvane {

// The file's contents, or the file system's error as
// "open PATH: <reason>" / "read PATH: <reason>". A file longer than
// MaxTextSize gives "PATH is too large"; no more than one byte past the
// cap is read.
Result<std::string> readWholeFile(const std::string& path);

}  // namespace quorvane
