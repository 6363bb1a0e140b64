#include "chunk_faults.hpp"

#include <algorithm>
#include <exception>

#include "sys/memory.hpp"
#include "sys/process.hpp"

namespace quorvane {

std::size_t ChunkFaults::defaultHelpers() noexcept {
  return helpersFor(sys::availableProcessors());
}

std::size_t ChunkFaults::helpersFor(std::size_t processors) noexcept {
  return std::clamp<std::size_t>(processors > 1 ? processors - 1 : 1, 1, kMaxHelpers);
}

ChunkFaults::ChunkFaults(std::size_t chunks, Fault fault, void* context, std::size_t helpers)
    : chunks_(chunks), fault_(fault), context_(context) {
  // More helpers than chunks would find nothing to do.
  helpers = std::min(helpers, chunks);
  if (helpers == 0) return;
  try {
    states_ = std::make_unique<std::atomic<std::uint32_t>[]>(chunks);
    threads_.reserve(helpers);
    // The helpers take no signals: they stay with the caller's thread.
    const sys::SignalsBlocked blocked;
    for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { run(); });
  } catch (const std::exception&) {
    // No more threads: those started serve. With none, the pass takes its
    // own faults, as it would anyway.
    if (threads_.empty()) states_.reset();
  }
}

std::size_t ChunkFaults::claimNext() {
  std::size_t c = next_.load();
  for (;;) {
    // Overtaken (the helpers started late, or lost their processors for a
    // while): go on just ahead of the pass.
    const std::size_t from = std::max(c, entered_.load());
    if (from >= chunks_) return kNone;
    if (!next_.compare_exchange_weak(c, from + 1)) continue;
    // The pass may have faulted it while it waited for another chunk.
    if (claim(from)) return from;
    c = from + 1;
  }
}

void ChunkFaults::enter(std::size_t c) {
  if (!states_) return;
  entered_.store(c + 1);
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
    // A helper is faulting c: rather than sleep, fault the next chunk, which
    // a helper would otherwise fault later.
    if (const std::size_t later = claimNext(); later != kNone) {
      faultClaimed(later);
      continue;
    }
    // Nothing left to fault: sleep until c is done.
    std::unique_lock<std::mutex> lock(doneLock_);
    chunkDone_.wait(lock, [&] { return states_[c].load() == kDone; });
  }
}

void ChunkFaults::stop() {
  if (threads_.empty()) return;
  entered_.store(chunks_);
  for (std::thread& t : threads_) t.join();
  threads_.clear();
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
  for (std::size_t c = claimNext(); c != kNone; c = claimNext()) faultClaimed(c);
}

}  // namespace quorvane
