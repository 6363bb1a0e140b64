#include "chunk_faults.hpp"

#include <algorithm>
#include <exception>

#include "sys/memory.hpp"

namespace quorvane {

ChunkFaults::ChunkFaults(std::size_t chunks, Fault fault, void* context, bool helper)
    : chunks_(chunks), fault_(fault), context_(context) {
  if (!helper || chunks == 0) return;
  try {
    states_ = std::make_unique<std::atomic<std::uint32_t>[]>(chunks);
    // The helper takes no signals: they stay with the caller's thread.
    const sys::SignalsBlocked blocked;
    thread_ = std::thread([this] { run(); });
  } catch (const std::exception&) {
    // No thread: the pass takes its own faults, as it would anyway.
    states_.reset();
  }
}

void ChunkFaults::enter(std::size_t c) {
  if (!states_) return;
  entered_.store(c + 1, std::memory_order_relaxed);
  helpFrom_ = std::max(helpFrom_, c + 1);
  for (;;) {
    const std::uint32_t state = states_[c].load();
    if (state == kDone) return;
    if (state == kFree) {
      if (claim(c)) {
        faultClaimed(c);
        return;
      }
      continue;
    }
    // The helper is faulting c: rather than sleep, fault a later chunk,
    // which the pass or the helper would otherwise fault alone.
    while (helpFrom_ < chunks_ && states_[helpFrom_].load() != kFree) ++helpFrom_;
    if (helpFrom_ < chunks_) {
      if (claim(helpFrom_)) faultClaimed(helpFrom_++);
      continue;
    }
    // Nothing left to fault: sleep until c is done.
    std::unique_lock<std::mutex> lock(doneLock_);
    chunkDone_.wait(lock, [&] { return states_[c].load() == kDone; });
  }
}

void ChunkFaults::stop() {
  if (!thread_.joinable()) return;
  entered_.store(chunks_, std::memory_order_relaxed);
  thread_.join();
}

void ChunkFaults::faultClaimed(std::size_t c) {
  fault_(context_, c);
  states_[c].store(kDone);
  // Taking the lock orders this store before a sleeping pass's next look or
  // after its last one: either way the pass sees c done.
  { const std::lock_guard<std::mutex> lock(doneLock_); }
  chunkDone_.notify_all();
}

void ChunkFaults::run() {
  // The pass faults chunk 0 at once; a thread cannot beat it there.
  for (std::size_t c = 1;; ++c) {
    // Overtaken (the helper started late, or lost its processor for a
    // while): go on just ahead of the pass.
    c = std::max(c, entered_.load(std::memory_order_relaxed));
    if (c >= chunks_) return;
    if (claim(c)) faultClaimed(c);
  }
}

}  // namespace quorvane
