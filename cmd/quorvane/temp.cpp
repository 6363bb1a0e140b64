// Names for temporary files, the same on every system.
#include <array>
#include <cstdint>

#include "paths.hpp"
#include "platform/temp.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {

Result<std::string> tempName(const std::string& dir) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr unsigned kCount = sizeof kLetters - 1;
  // Bytes at or above the largest multiple of the count are drawn again, so that every
  // letter is as likely as every other.
  constexpr unsigned kFair = 256 / kCount * kCount;
  std::string letters;
  std::array<std::uint8_t, 16> random{};
  while (letters.size() < 6) {
    if (Status st = ReadFull(SystemRandom(), random); !st) return st.error();
    for (std::uint8_t b : random) {
      if (b < kFair && letters.size() < 6) letters += kLetters[b % kCount];
    }
  }
  return joinPath(dir, "quorvane-" + letters);
}

}  // namespace quorvane::cmd
