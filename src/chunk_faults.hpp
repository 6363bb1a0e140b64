#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

// Takes the page faults of a fresh table ahead of a pass that writes it from
// start to end, chunk by chunk. Every first write to a fresh page costs a
// fault and the kernel's clearing of the page: for 1 GiB of huge pages a
// tenth of a second when the system has free memory at hand, and a second or
// more on a virtual machine whose host took back the guest's free memory.
// There the clearing is what costs, and it runs on the faulting processor:
// on a 15-processor EPYC guest 1 GiB of such faults took 1.5 s on one
// thread and 0.35 to 0.65 s shared out among eight.
//
// Helper threads fault the chunks just ahead of the pass. They take the
// chunks in order from one shared cursor, each the next chunk nobody has
// taken, so no chunk waits while a helper could fault it and the chunks the
// pass needs first are faulted first. When the pass reaches a chunk a
// helper is still faulting, it does not sleep: it faults the next chunk
// nobody has claimed, and looks again; where faults come slower than the
// pass computes, every processor takes faults until the pass can go on. A
// chunk nobody has claimed when the pass reaches it, the pass faults itself.
//
// Each chunk is claimed once, by one thread, before it is faulted, and the
// pass writes into a chunk only after its faults are done: so the faulting,
// which may write a zero byte into each page where the system has no call
// for it, never meets the pass's writes. The helpers see addresses only.
class ChunkFaults {
 public:
  // Faults chunk c in; called once per chunk, from any of the threads.
  using Fault = void (*)(void* context, std::size_t c);

  // The most helpers worth starting: beyond that the faults of the 1 GiB
  // table on top of the thread starts gain next to nothing.
  static constexpr std::size_t kMaxHelpers = 8;

  // Helpers for a pass on a processor of its own: one fewer than the
  // processors this process may run on, at least 1 and at most kMaxHelpers.
  static std::size_t defaultHelpers() noexcept;
  // The same for a given count of processors.
  static std::size_t helpersFor(std::size_t processors) noexcept;

  // With no helpers, or where no thread can be had, nothing is faulted
  // ahead: the pass takes its own faults as it writes. Fewer helpers than
  // asked for serve where the system refuses the rest.
  ChunkFaults(std::size_t chunks, Fault fault, void* context, std::size_t helpers);
  ~ChunkFaults() { stop(); }
  ChunkFaults(const ChunkFaults&) = delete;
  ChunkFaults& operator=(const ChunkFaults&) = delete;

  // The pass is about to write into chunk c (in increasing order); returns
  // once c is faulted in.
  void enter(std::size_t c);

  // Ends the helpers' work and joins them.
  void stop();

  // The helpers that run (for tests).
  std::size_t helpers() const noexcept { return threads_.size(); }

 private:
  enum State : std::uint32_t { kFree, kBusy, kDone };
  static constexpr std::size_t kNone = SIZE_MAX;

  bool claim(std::size_t c) {
    std::uint32_t expected = kFree;
    return states_[c].compare_exchange_strong(expected, kBusy);
  }
  // Claims the next chunk nobody has taken, from the cursor on but not
  // before a chunk the pass has entered; kNone when none is left.
  std::size_t claimNext();
  void faultClaimed(std::size_t c);
  void run();

  const std::size_t chunks_;
  const Fault fault_;
  void* const context_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> states_;
  // The next chunk to hand out. The pass faults chunk 0 at once; a thread
  // cannot beat it there.
  std::atomic<std::size_t> next_{1};
  // Chunks the pass has entered: nobody is handed one of them.
  std::atomic<std::size_t> entered_{0};
  // The pass sleeps here when nothing is left for it to fault. Not the
  // states' own atomic wait: libstdc++ 12 builds that, where there is no
  // futex (on Windows), on a check made outside the lock it sleeps under,
  // and a chunk done in between is a wake-up lost for good.
  std::mutex doneLock_;
  std::condition_variable chunkDone_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane
