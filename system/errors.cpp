/*
 * Builds the error text of failed file operations and keeps the numeric code beside it.
 */
#include "sys/errors.hpp"

#include <string>

namespace quorvane::sys {

Error pathError(std::string_view op, std::string_view path, std::string_view reason, int code) {
  std::string text;
  // The 3 covers the space and ": ".
  text.reserve(op.size() + path.size() + reason.size() + 3);
  text += op;
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error(ErrorKind::Io, std::move(text), code);
}

}  // namespace quorvane::sys
