#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvane {

// Takes the page faults of a fresh table ahead of a pass that writes it from
// start to end, chunk by chunk. Every first write to a fresh page costs a
// fault and the kernel's clearing of the page: for 1 GiB of huge pages a
// tenth of a second when the system has free memory at hand, and a second or
// more on a virtual machine whose host took back the guest's free memory.
//
// A helper thread faults the chunks in order, just ahead of the pass. When
// the pass reaches a chunk the helper is still faulting, it does not sleep:
// it faults the next chunk nobody has claimed, and looks again; where faults
// come slower than the pass computes, both processors take faults until the
// pass can go on. A chunk nobody has claimed when the pass reaches it, the
// pass faults itself.
//
// Each chunk is claimed once, by one thread, before it is faulted, and the
// pass writes into a chunk only after its faults are done: so the faulting,
// which may write a zero byte into each page where the system has no call
// for it, never meets the pass's writes. The helper sees addresses only.
class ChunkFaults {
 public:
  // Faults chunk c in; called once per chunk, from either thread.
  using Fault = void (*)(void* context, std::size_t c);

  // With helper false, or where no thread can be had, nothing is faulted
  // ahead: the pass takes its own faults as it writes.
  ChunkFaults(std::size_t chunks, Fault fault, void* context, bool helper);
  ~ChunkFaults() { stop(); }
  ChunkFaults(const ChunkFaults&) = delete;
  ChunkFaults& operator=(const ChunkFaults&) = delete;

  // The pass is about to write into chunk c (in increasing order); returns
  // once c is faulted in.
  void enter(std::size_t c);

  // Ends the helper's work and joins it.
  void stop();

 private:
  enum State : std::uint32_t { kFree, kBusy, kDone };

  bool claim(std::size_t c) {
    std::uint32_t expected = kFree;
    return states_[c].compare_exchange_strong(expected, kBusy);
  }
  void faultClaimed(std::size_t c);
  void run();

  const std::size_t chunks_;
  const Fault fault_;
  void* const context_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> states_;
  // Chunks the pass has entered: the helper skips ahead of them.
  std::atomic<std::size_t> entered_{0};
  // Where the pass looks for a chunk to fault while it waits.
  std::size_t helpFrom_ = 0;
  // The pass sleeps here when nothing is left for it to fault. Not the
  // states' own atomic wait: libstdc++ 12 builds that, where there is no
  // futex (on Windows), on a check made outside the lock it sleeps under,
  // and a chunk done in between is a wake-up lost for good.
  std::mutex doneLock_;
  std::condition_variable chunkDone_;
  std::thread thread_;
};

}  // namespace quorvane
