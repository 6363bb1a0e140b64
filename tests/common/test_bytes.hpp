// Text seen as bytes, for every test suite.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::testing {

// The bytes of s, not copied: valid as long as the characters of s are.
inline std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace quorvane::testing
