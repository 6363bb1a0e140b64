#include "chunk_faults.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What the faulting did to each chunk, and on which thread.
struct Record {
  explicit Record(std::size_t n) : faults(n), entered(n) {}
  std::thread::id pass = std::this_thread::get_id();
  std::vector<std::atomic<int>> faults;
  // Whether the pass had entered the chunk when it was faulted: the faults
  // would then meet the pass's writes.
  std::vector<std::atomic<bool>> entered;
  std::atomic<std::size_t> lateFaults{0};
  // Slows the helper's faults down, to let the pass catch it.
  microseconds helperDelay{0};

  static void fault(void* self, std::size_t c) {
    auto* r = static_cast<Record*>(self);
    const bool onPass = std::this_thread::get_id() == r->pass;
    if (r->entered[c].load()) r->lateFaults++;
    if (!onPass) std::this_thread::sleep_for(r->helperDelay);
    r->faults[c]++;
  }
};

// Whatever the pace of the two threads, each chunk is faulted exactly once,
// before the pass writes into it; without the helper the pass takes its own
// faults and nothing is faulted ahead.
TEST(ChunkFaults, EachChunkOnceAndBeforeThePassEntersIt) {
  struct Case {
    std::size_t chunks;
    bool helper;
    microseconds helperDelay;
  };
  const Case cases[] = {{1, true, microseconds{0}},  {4, true, microseconds{0}},
                        {64, true, microseconds{0}}, {64, true, microseconds{300}},
                        {7, true, milliseconds{2}},  {64, false, microseconds{0}}};
  for (const Case& k : cases) {
    SCOPED_TRACE("chunks " + std::to_string(k.chunks) + (k.helper ? " helper" : " alone") +
                 " delay " + std::to_string(k.helperDelay.count()) + "us");
    Record record(k.chunks);
    record.helperDelay = k.helperDelay;
    {
      ChunkFaults faults(k.chunks, Record::fault, &record, k.helper);
      for (std::size_t c = 0; c < k.chunks; ++c) {
        faults.enter(c);
        if (k.helper) {
          EXPECT_EQ(record.faults[c].load(), 1) << "chunk " << c << " on entering";
        }
        record.entered[c] = true;
      }
      faults.stop();
    }
    for (std::size_t c = 0; c < k.chunks; ++c)
      EXPECT_EQ(record.faults[c].load(), k.helper ? 1 : 0) << "chunk " << c;
    EXPECT_EQ(record.lateFaults.load(), 0u);
  }
}

// The pass that reaches a chunk while the helper is still faulting it
// faults the chunks after it rather than sleep, and then waits. Here the
// helper's fault of chunk 1 ends only once the pass has faulted every other
// chunk: a pass that slept at once would wait for the time limit, one that
// did not wait at the end would enter chunk 1 too early.
TEST(ChunkFaults, ThePassFaultsLaterChunksWhileTheHelperIsBusy) {
  constexpr std::size_t kChunks = 16;
  struct Gate {
    std::thread::id pass = std::this_thread::get_id();
    std::atomic<bool> helperInChunk1{false};
    std::atomic<std::size_t> byPass{0};
    std::atomic<bool> timedOut{false};
    std::vector<std::atomic<int>> faults = std::vector<std::atomic<int>>(kChunks);

    static void fault(void* self, std::size_t c) {
      auto* g = static_cast<Gate*>(self);
      if (std::this_thread::get_id() == g->pass) {
        g->byPass++;
      } else if (c == 1) {
        g->helperInChunk1 = true;
        const auto limit = std::chrono::steady_clock::now() + seconds{10};
        // Every chunk but 1 (the pass's own 0, and 2 to 15 while it waits).
        while (g->byPass.load() < kChunks - 1) {
          if (std::chrono::steady_clock::now() > limit) {
            g->timedOut = true;
            break;
          }
          std::this_thread::sleep_for(microseconds{100});
        }
        // Then the pass has nothing left but to wait for chunk 1.
        std::this_thread::sleep_for(milliseconds{20});
      }
      g->faults[c]++;
    }
  };
  Gate gate;
  ChunkFaults faults(kChunks, Gate::fault, &gate, true);
  faults.enter(0);
  // Let the helper claim chunk 1 before the pass gets there.
  const auto limit = std::chrono::steady_clock::now() + seconds{10};
  while (!gate.helperInChunk1.load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(microseconds{100});
  ASSERT_TRUE(gate.helperInChunk1.load());
  faults.enter(1);
  EXPECT_EQ(gate.faults[1].load(), 1) << "the pass went into chunk 1 before its faults were done";
  EXPECT_FALSE(gate.timedOut.load());
  EXPECT_EQ(gate.byPass.load(), kChunks - 1);
  for (std::size_t c = 2; c < kChunks; ++c) faults.enter(c);
  faults.stop();
  for (std::size_t c = 0; c < kChunks; ++c) EXPECT_EQ(gate.faults[c].load(), 1) << "chunk " << c;
}

// A pass that ends early (an error on the way) still gets its helper back,
// and no chunk is faulted twice.
TEST(ChunkFaults, StopsBeforeThePassHasEnteredEveryChunk) {
  Record record(256);
  record.helperDelay = microseconds{50};
  {
    ChunkFaults faults(256, Record::fault, &record, true);
    faults.enter(0);
    faults.enter(1);
  }
  EXPECT_EQ(record.faults[0].load(), 1);
  EXPECT_EQ(record.faults[1].load(), 1);
  for (std::size_t c = 0; c < 256; ++c) EXPECT_LE(record.faults[c].load(), 1) << "chunk " << c;
}

// The pass that sleeps for a chunk is woken whenever the helper ends it,
// however close the end comes to the pass's going to sleep. Each round the
// helper finishes chunk 1 a little later, so that over the rounds its end
// falls before, while and after the pass checks the chunk and sleeps; a
// wake-up lost in that gap leaves the pass asleep for good (a wait built on
// a check outside the lock the sleep takes, as libstdc++ 12's atomic wait is
// where there is no futex, does that). A watchdog ends the test then.
TEST(ChunkFaults, ThePassIsWokenHoweverCloseTheHelperEnds) {
  struct Slow {
    std::thread::id pass;
    std::atomic<bool> helperInChunk1{false};
    std::atomic<bool> chunk1Faulted{false};
    std::chrono::nanoseconds spin{0};

    static void fault(void* self, std::size_t c) {
      auto* s = static_cast<Slow*>(self);
      if (c != 1) return;
      if (std::this_thread::get_id() != s->pass) {
        s->helperInChunk1 = true;
        const auto until = std::chrono::steady_clock::now() + s->spin;
        while (std::chrono::steady_clock::now() < until) {
        }
      }
      s->chunk1Faulted = true;
    }
  };
  constexpr int kRounds = 3000;
  // Returns the rounds in which the pass entered chunk 1 before its faults were done.
  std::packaged_task<int()> rounds([] {
    int early = 0;
    for (int i = 0; i < kRounds; ++i) {
      Slow slow;
      slow.pass = std::this_thread::get_id();
      slow.spin = std::chrono::nanoseconds{(i % 100) * 200};
      ChunkFaults faults(2, Slow::fault, &slow, true);
      faults.enter(0);
      while (!slow.helperInChunk1.load()) std::this_thread::yield();
      faults.enter(1);
      if (!slow.chunk1Faulted.load()) ++early;
      faults.stop();
    }
    return early;
  });
  std::future<int> done = rounds.get_future();
  std::thread(std::move(rounds)).detach();
  if (done.wait_for(seconds{60}) != std::future_status::ready) {
    // The pass cannot be joined: it sleeps for good.
    std::fprintf(stderr, "the pass was never woken for chunk 1\n");
    std::_Exit(1);
  }
  EXPECT_EQ(done.get(), 0);
}

}  // namespace
}  // namespace quorvane
