#pragma once

#include <cstddef>
#include <string>

namespace quorvane::pkcs11 {

// The longest PIN taken. PKCS#11 sets no bound; tokens take far shorter ones.
inline constexpr std::size_t kMaxPin = 255;

// The PIN a pin-source file holds: its first line, without its LF or CR LF.
// source is how the URI named the file, for messages. Throws Failure with a
// line for the user that holds no byte of the file. Nothing the file gave
// stays in memory but the returned PIN, which the caller wipes.
std::string readPinFile(const std::string& path, const std::string& source);

}  // namespace quorvane::pkcs11
