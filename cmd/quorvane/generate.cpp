#include "cli.hpp"
#include "commands.hpp"

namespace quorvane::cmd {

void generateKeyPair(const Options&) { exit("Error: -G is not implemented yet"); }

}  // namespace quorvane::cmd
