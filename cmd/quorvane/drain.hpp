// Reading a file through to its end, the common loop of -S and -V.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "quorvane/result.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {

// Receives each block read; a failure stops the reading.
using BlockSink = std::function<Status(std::span<const std::uint8_t>)>;

// Reads stream to its end in large blocks and hands each block to sink, if
// given. Returns the stream's error or the sink's.
Status drain(Stream& stream, const BlockSink& sink = {});

}  // namespace quorvane::cmd
