#include "ordered.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "system.hpp"

namespace quorvane::cmd {

namespace {

Status failure(const OrderedWork& work, const Error& error) {
  if (work.failed) work.failed(error);
  return error;
}

// Each item on the calling thread, one after another.
Status runHere(std::size_t count, const OrderedWork& work) {
  const std::atomic<bool> never{false};
  for (std::size_t i = 0; i < count; ++i) {
    Result<std::string> outcome = work.make(i, never);
    if (!outcome) return failure(work, outcome.error());
    if (Status st = work.take(i, std::move(outcome).value()); !st) return failure(work, st.error());
  }
  return {};
}

// The workers and the outcomes waiting for the calling thread, in a ring of
// window slots: item i waits in slot i % window, and no item is begun until
// the one window places before it has been taken.
class Pool {
 public:
  Pool(std::size_t count, unsigned threads, const OrderedWork& work)
      : count_(count), window_(std::size_t{2} * threads), slots_(window_), work_(work) {
    // Started with the ending signals held, for good: a signal from outside
    // then goes to the calling thread, which holds it only while an output
    // stands under a fresh name, never to a worker that would end the
    // process in that moment.
    const EndingSignalsHeld held;
    for (unsigned t = 0; t < threads; ++t) {
      try {
        workers_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;  // fewer workers; none at all is the caller's to handle
      }
    }
  }

  // Ends the run early if it has not ended: workers finish or give up the
  // item in hand and begin no other.
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    roomMade_.notify_all();
    for (std::thread& w : workers_) w.join();
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  bool started() const { return !workers_.empty(); }

  // The outcome of the next item in order, once it is made.
  Result<std::string> next() {
    Slot slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      Slot& waiting = slots_[taken_ % window_];
      outcomeReady_.wait(lock, [&] { return waiting.outcome || waiting.thrown; });
      slot = std::exchange(waiting, Slot{});
      ++taken_;
    }
    roomMade_.notify_all();
    if (slot.thrown) std::rethrow_exception(slot.thrown);
    return std::move(*slot.outcome);
  }

 private:
  struct Slot {
    std::optional<Result<std::string>> outcome;
    std::exception_ptr thrown;
  };

  void serve() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        roomMade_.wait(lock,
                       [&] { return stopping_ || begun_ == count_ || begun_ < taken_ + window_; });
        if (stopping_ || begun_ == count_) return;
        i = begun_++;
      }
      Slot made;
      try {
        made.outcome.emplace(work_.make(i, stopping_));
      } catch (...) {
        made.thrown = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[i % window_] = std::move(made);
      }
      outcomeReady_.notify_one();
    }
  }

  const std::size_t count_;
  const std::size_t window_;
  std::vector<Slot> slots_;
  const OrderedWork& work_;
  std::mutex mutex_;
  std::condition_variable roomMade_;      // an outcome was taken, or the run ends
  std::condition_variable outcomeReady_;  // an outcome was stored
  std::size_t begun_ = 0;
  std::size_t taken_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;  // last: started once all the rest is in place
};

}  // namespace

Status runInOrder(std::size_t count, unsigned threads, const OrderedWork& work) {
  threads = static_cast<unsigned>(std::min<std::size_t>({threads, count, kMaxWorkers}));
  if (threads <= 1) return runHere(count, work);
  Pool pool(count, threads, work);
  if (!pool.started()) return runHere(count, work);
  for (std::size_t i = 0; i < count; ++i) {
    Result<std::string> outcome = pool.next();
    // Told before the pool's end waits for workers that may never return.
    if (!outcome) return failure(work, outcome.error());
    if (Status st = work.take(i, std::move(outcome).value()); !st) return failure(work, st.error());
  }
  return {};
}

}  // namespace quorvane::cmd
