// System error texts on POSIX systems.
#include <cerrno>
#include <cstring>

#include "platform.hpp"

namespace quorvane::cmd {

Error pathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  return Error(std::move(text));
}

}  // namespace quorvane::cmd
