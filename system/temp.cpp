// Names for temporary files, the same on every system.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sys/path.hpp"
#include "sys/temp.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::sys {

Result<std::string> randomLetters(std::string_view alphabet, std::size_t count) {
  const std::size_t size = alphabet.size();
  // Bytes at or above the largest multiple of the size are drawn again, so that every
  // letter is as likely as every other.
  const std::size_t fair = 256 / size * size;
  std::string letters;
  std::array<std::uint8_t, 16> random{};
  while (letters.size() < count) {
    if (Status st = ReadFull(SystemRandom(), random); !st) return st.error();
    for (std::uint8_t b : random) {
      if (b < fair && letters.size() < count) letters += alphabet[b % size];
    }
  }
  return letters;
}

Result<std::string> tempName(const std::string& dir) {
  // One case only: Windows' file systems do not tell the cases apart.
  Result<std::string> letters = randomLetters("abcdefghijklmnopqrstuvwxyz0123456789", 12);
  if (!letters) return letters.error();
  return joinPath(dir, ".quorvane-" + *letters + ".tmp");
}

}  // namespace quorvane::sys
