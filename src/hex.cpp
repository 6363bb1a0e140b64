/*
 * Turns a 64-bit number into upper-case hex digits without leading zeros.
 */
#include "quorvane/hex.hpp"

namespace quorvane {

std::string UpperHex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buf[16];
  std::size_t n = 0;
  // Fills buf from its end; running at least once makes 0 give "0".
  do {
    buf[15 - n++] = kDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  return std::string(buf + 16 - n, n);
}

}  // namespace quorvane
