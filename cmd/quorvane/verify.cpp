#include "cli.hpp"
#include "commands.hpp"

namespace quorvane::cmd {

void verifyFile(const Options&) { exit("Error: -V is not implemented yet"); }

}  // namespace quorvane::cmd
