// How a call into the program ends, for tests that run commands in-process.
#pragma once

#include <string>

#include "cli.hpp"

namespace quorvane::cmd {

// "returned", or "status N: MESSAGE" for the Fatal that call ended with.
template <class F>
std::string endOf(F&& call) {
  try {
    call();
  } catch (const Fatal& fatal) {
    return "status " + std::to_string(fatal.status()) + ": " + fatal.message();
  }
  return "returned";
}

}  // namespace quorvane::cmd
