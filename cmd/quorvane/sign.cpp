#include "cli.hpp"
#include "commands.hpp"

namespace quorvane::cmd {

void signFiles(const Options&) { exit("Error: -S is not implemented yet"); }

}  // namespace quorvane::cmd
