// The library reports failures as values and never throws. The standard
// containers and strings it builds throw when memory runs out; the public
// entry points turn that into an Error here.
#pragma once

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "quorvane/result.hpp"

namespace quorvane {

// "quorvane: Cannot allocate memory", with ENOMEM as its code.
inline Error outOfMemory() {
  return Error("quorvane: " + std::string(std::strerror(ENOMEM)), ENOMEM);
}

// f(), whose result is a Result or a Status; a lack of memory comes back as
// outOfMemory() instead of an exception.
template <class F>
auto nothrow(F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  try {
    return outOfMemory();
  } catch (...) {
    // Not even the message fits: nothing is left to report with.
    std::terminate();
  }
}

// f(), whose answer is yes or no: no memory to find out answers no.
template <class F>
bool nothrowTest(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

}  // namespace quorvane
