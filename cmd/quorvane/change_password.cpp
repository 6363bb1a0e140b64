#include "cli.hpp"
#include "commands.hpp"

namespace quorvane::cmd {

void changePassword(const Options&) { exit("Error: -C is not implemented yet"); }

}  // namespace quorvane::cmd
