#include "envelope.hpp"

namespace quorvane {

std::string_view trimUntrustedComment(std::string_view text) noexcept {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  const std::string_view first = text.substr(0, lf);
  // The free text of the comment line, and a CR ending it, are not looked at.
  if (first.starts_with(kUntrustedCommentPrefix)) return text.substr(lf + 1);
  return first;
}

}  // namespace quorvane
