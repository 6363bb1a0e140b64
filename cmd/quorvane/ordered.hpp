// Work on a list of items spread over a few threads, whose outcomes are
// taken on the calling thread in the list's order, so that what the user
// sees is what doing the items one after another would show.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "quorvane/result.hpp"

namespace quorvane::cmd {

struct OrderedWork {
  // Makes the outcome of item i, on a worker thread. stopping turns true
  // once the run is ending early (an earlier item failed): long work may
  // give up then with any error, which nobody sees.
  std::function<Result<std::string>(std::size_t i, const std::atomic<bool>& stopping)> make;
  // Takes the outcome of item i on the calling thread, strictly in order.
  std::function<Status(std::size_t i, std::string outcome)> take;
  // If set, is called on the calling thread with the first failure in item
  // order, before anything waits for the workers. A worker may be blocked
  // for good in the system (opening a named pipe nobody writes, reading a
  // terminal) where no stopping reaches it: a caller that must report the
  // failure all the same ends the process here.
  std::function<void(const Error&)> failed;
};

// Most worker threads, whatever the processor count: each holds a read
// buffer, and a few cores already keep the page cache busy.
inline constexpr unsigned kMaxWorkers = 16;

// Runs make for the items [0, count) on at most threads worker threads and
// take for each outcome in item order. The first failure in item order, of
// make or of take, goes to failed and is returned, and take sees no item
// after it; the workers have stopped when this returns (or throws what make or take threw). At
// most twice as many outcomes as workers wait to be taken, so memory does
// not grow with count. With one thread, one item, or no thread to be had,
// everything runs on the calling thread, each item made and taken before
// the next is begun.
Status runInOrder(std::size_t count, unsigned threads, const OrderedWork& work);

}  // namespace quorvane::cmd
