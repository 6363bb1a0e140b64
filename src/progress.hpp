// A read loop's guard against a stream that keeps handing out nothing
// without ever reporting its end or an error: the loop would spin forever.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "quorvane/stream.hpp"

namespace quorvane {

// Empty reads in a row that are still taken for a slow stream.
inline constexpr int kMostEmptyReads = 100;

// The error to report with r, a read into a buffer of asked bytes, when r ends a run of
// kMostEmptyReads reads that gave nothing; emptyRun counts the run across calls.
inline std::optional<Error> noProgress(const ReadResult& r, std::size_t asked, int& emptyRun) {
  if (r.n > 0 || r.eof || r.error || asked == 0) {
    emptyRun = 0;
    return std::nullopt;
  }
  if (++emptyRun < kMostEmptyReads) return std::nullopt;
  emptyRun = 0;
  return Error("quorvane: read made no progress: the stream returned no bytes " +
               std::to_string(kMostEmptyReads) + " times in a row");
}

}  // namespace quorvane
