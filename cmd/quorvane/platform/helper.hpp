// A helper program of ours, run beside the program and joined to it by one
// two-way channel, a socket on the helper's descriptor kHelperChannel; its
// standard input, output and error are the null device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/result.hpp"

namespace quorvane::cmd {

inline constexpr int kHelperChannel = 3;

class HelperProcess {
 public:
  HelperProcess() = default;
  ~HelperProcess() { finish(); }
  HelperProcess(HelperProcess&& other) noexcept { *this = std::move(other); }
  HelperProcess& operator=(HelperProcess&& other) noexcept;
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Starts the program at path with our environment. Whatever a library
  // inside it reads or prints meets the null device: it never mixes with
  // our one-line messages, nor with the channel.
  static Result<HelperProcess> start(const std::string& path);

  // Sends all of data. A helper that has gone fails it, without a signal.
  Status send(std::string_view data);
  // Reads exactly buffer's size; an error when the helper ended first.
  Status receive(std::span<std::uint8_t> buffer);
  // Closes the channel and waits for the helper to end. Idempotent.
  void finish() noexcept;

 private:
  long channel_ = -1;
  long pid_ = -1;
};

// Where the helper program name is installed: beside this program (the
// build tree), else in ../libexec/quorvane/ from this program's directory
// (an installation, /usr/bin and /usr/libexec/quorvane). The error names
// both places.
Result<std::string> helperPath(std::string_view name);

}  // namespace quorvane::cmd
