#include "cli.hpp"
#include "commands.hpp"

namespace quorvane::cmd {

void restorePublicKey(const Options&) { exit("Error: -R is not implemented yet"); }

}  // namespace quorvane::cmd
