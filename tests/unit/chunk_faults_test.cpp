#include "chunk_faults.hpp"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sys/process.hpp"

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

// The helper counts the tests run with: the one of two processors, and more.
constexpr std::size_t kHelperCounts[] = {1, 2, 8};

// Whatever the pace of the threads, each chunk is faulted exactly once,
// before the pass writes into it; without helpers the pass takes its own
// faults and nothing is faulted ahead.
TEST(ChunkFaults, EachChunkOnceAndBeforeThePassEntersIt) {
  struct Case {
    std::size_t chunks;
    microseconds helperDelay;
  };
  const Case cases[] = {{1, microseconds{0}},    {4, microseconds{0}}, {64, microseconds{0}},
                        {64, microseconds{300}}, {7, milliseconds{2}}, {9, microseconds{0}}};
  for (const Case& k : cases) {
    for (std::size_t helpers : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
      SCOPED_TRACE("chunks " + std::to_string(k.chunks) + " helpers " + std::to_string(helpers) +
                   " delay " + std::to_string(k.helperDelay.count()) + "us");
      Record record(k.chunks);
      record.helperDelay = k.helperDelay;
      {
        ChunkFaults faults(k.chunks, Record::fault, &record, helpers);
        EXPECT_EQ(faults.helpers(), std::min(helpers, k.chunks));
        for (std::size_t c = 0; c < k.chunks; ++c) {
          faults.enter(c);
          if (helpers > 0) {
            EXPECT_EQ(record.faults[c].load(), 1) << "chunk " << c << " on entering";
          }
          record.entered[c] = true;
        }
        faults.stop();
      }
      for (std::size_t c = 0; c < k.chunks; ++c)
        EXPECT_EQ(record.faults[c].load(), helpers > 0 ? 1 : 0) << "chunk " << c;
      EXPECT_EQ(record.lateFaults.load(), 0u);
    }
  }
}

// The pass that reaches a chunk while a helper is still faulting it faults
// the chunks after it rather than sleep, and then waits. Here every helper
// holds its first chunk (1 to the helper count) until the pass has faulted
// every other chunk: a pass that slept at once would wait for the time
// limit, one that did not wait at the end would enter chunk 1 too early.
TEST(ChunkFaults, ThePassFaultsLaterChunksWhileTheHelpersAreBusy) {
  constexpr std::size_t kChunks = 16;
  struct Gate {
    std::thread::id pass = std::this_thread::get_id();
    std::atomic<std::size_t> inHelpers{0};
    std::atomic<std::size_t> byPass{0};
    std::atomic<bool> timedOut{false};
    std::vector<std::atomic<int>> faults = std::vector<std::atomic<int>>(kChunks);

    static void fault(void* self, std::size_t c) {
      auto* g = static_cast<Gate*>(self);
      if (std::this_thread::get_id() == g->pass) {
        g->byPass++;
      } else {
        g->inHelpers++;
        const auto limit = std::chrono::steady_clock::now() + seconds{10};
        // Every chunk but those the helpers hold: the pass's own 0, and the
        // rest while it waits for 1.
        while (g->byPass.load() + g->inHelpers.load() < kChunks) {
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
  for (std::size_t helpers : kHelperCounts) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    Gate gate;
    ChunkFaults faults(kChunks, Gate::fault, &gate, helpers);
    faults.enter(0);
    // Let the helpers claim their chunks before the pass gets there.
    const auto limit = std::chrono::steady_clock::now() + seconds{10};
    while (gate.inHelpers.load() < helpers && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(microseconds{100});
    ASSERT_EQ(gate.inHelpers.load(), helpers);
    faults.enter(1);
    EXPECT_EQ(gate.faults[1].load(), 1) << "the pass went into chunk 1 before its faults were done";
    EXPECT_FALSE(gate.timedOut.load());
    EXPECT_EQ(gate.byPass.load(), kChunks - helpers);
    for (std::size_t c = 2; c < kChunks; ++c) {
      faults.enter(c);
      EXPECT_EQ(gate.faults[c].load(), 1) << "chunk " << c << " on entering";
    }
    faults.stop();
    for (std::size_t c = 0; c < kChunks; ++c) EXPECT_EQ(gate.faults[c].load(), 1) << "chunk " << c;
  }
}

// A pass that ends early (an error on the way) still gets its helper back,
// and no chunk is faulted twice.
TEST(ChunkFaults, StopsBeforeThePassHasEnteredEveryChunk) {
  for (std::size_t helpers : kHelperCounts) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    Record record(256);
    record.helperDelay = microseconds{50};
    {
      ChunkFaults faults(256, Record::fault, &record, helpers);
      faults.enter(0);
      faults.enter(1);
    }
    EXPECT_EQ(record.faults[0].load(), 1);
    EXPECT_EQ(record.faults[1].load(), 1);
    for (std::size_t c = 0; c < 256; ++c) EXPECT_LE(record.faults[c].load(), 1) << "chunk " << c;
  }
}

// While one helper is held up in a chunk, the others fault every chunk
// after it, in whatever order they come: none waits for the pass to catch
// up or for the held helper, so that the pass, once past the held chunk,
// never finds a chunk unfaulted, and never faults one itself, for lack of an
// idle helper taking it. (A helper given a fixed share of the chunks, or
// only so many ahead of the pass, leaves chunks there for the pass.)
TEST(ChunkFaults, IdleHelpersFaultEveryChunkWhileOneIsHeld) {
  constexpr std::size_t kChunks = 40;
  struct Hold {
    std::thread::id pass = std::this_thread::get_id();
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::atomic<bool> timedOut{false};
    std::atomic<std::size_t> byPass{0};
    std::atomic<std::size_t> byHelpers{0};
    std::vector<std::atomic<int>> faults = std::vector<std::atomic<int>>(kChunks);

    static void fault(void* self, std::size_t c) {
      auto* h = static_cast<Hold*>(self);
      if (std::this_thread::get_id() == h->pass) {
        h->byPass++;
      } else {
        bool first = false;
        if (h->held.compare_exchange_strong(first, true)) {
          const auto limit = std::chrono::steady_clock::now() + seconds{20};
          while (!h->release.load()) {
            if (std::chrono::steady_clock::now() > limit) {
              h->timedOut = true;
              break;
            }
            std::this_thread::sleep_for(microseconds{100});
          }
        }
        h->byHelpers++;
      }
      h->faults[c]++;
    }
  };
  for (std::size_t helpers : {std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    Hold hold;
    ChunkFaults faults(kChunks, Hold::fault, &hold, helpers);
    faults.enter(0);
    // All but chunk 0 and the held one, by the helpers that are free.
    const auto limit = std::chrono::steady_clock::now() + seconds{10};
    while (hold.byHelpers.load() < kChunks - 2 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(microseconds{100});
    EXPECT_EQ(hold.byHelpers.load(), kChunks - 2) << "chunks left unfaulted while helpers idled";
    hold.release = true;
    for (std::size_t c = 1; c < kChunks; ++c) {
      faults.enter(c);
      EXPECT_EQ(hold.faults[c].load(), 1) << "chunk " << c << " on entering";
    }
    faults.stop();
    EXPECT_FALSE(hold.timedOut.load());
    EXPECT_EQ(hold.byPass.load(), 1u) << "the pass faulted chunks beyond its first";
    EXPECT_EQ(hold.byHelpers.load(), kChunks - 1);
  }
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
      // Every helper count in turn, each through all the spins.
      ChunkFaults faults(2, Slow::fault, &slow, kHelperCounts[i % std::size(kHelperCounts)]);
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

// One helper beside the pass on each processor the process may use, but
// never none (the one of two processors) and never more than kMaxHelpers.
TEST(ChunkFaults, HelpersForTheProcessorsAtHand) {
  struct Case {
    std::size_t processors;
    std::size_t helpers;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 7}, {9, 8}, {10, 8}, {65, 8}, {1024, 8}};
  for (const Case& k : cases) {
    EXPECT_EQ(ChunkFaults::helpersFor(k.processors), k.helpers) << k.processors << " processors";
  }
}

#if defined(__linux__)
// The processors counted are those of the affinity mask, gaps and all, not
// the machine's. Run on a thread of its own, which alone is confined.
TEST(ChunkFaults, UsableProcessorsFollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  }
  // One processor; and, where there are three, the first and the third.
  std::vector<std::vector<int>> masks = {{allowed[0]}};
  if (allowed.size() >= 3) masks.push_back({allowed[0], allowed[2]});
  for (const std::vector<int>& mask : masks) {
    std::size_t seen = 0;
    std::size_t helpers = 0;
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu : mask) CPU_SET(cpu, &set);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) return;
      seen = sys::availableProcessors();
      helpers = ChunkFaults::defaultHelpers();
    }).join();
    EXPECT_EQ(seen, mask.size());
    EXPECT_EQ(helpers, ChunkFaults::helpersFor(mask.size()));
  }
}
#endif

// Stopped early (an error on the way), the helpers fault no further chunk:
// the caller is not kept waiting while they fault the rest of the table.
TEST(ChunkFaults, StopEndsTheHelpersWithoutTheRestOfTheTable) {
  constexpr std::size_t kChunks = 4096;
  for (std::size_t helpers : kHelperCounts) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    Record record(kChunks);
    // At this pace the helpers need half a second or more for every chunk.
    record.helperDelay = milliseconds{1};
    {
      ChunkFaults faults(kChunks, Record::fault, &record, helpers);
      faults.enter(0);
      faults.stop();
      std::size_t faulted = 0;
      for (std::size_t c = 0; c < kChunks; ++c) faulted += record.faults[c].load();
      EXPECT_LT(faulted, kChunks / 2) << "the helpers went on faulting after the stop";
    }
  }
}

#if defined(__linux__)
// Where the system refuses threads, the helpers it gave serve and the pass
// faults the rest; with none, the pass takes its own faults as it writes.
// The refusal comes from a process limit, for a user of its own.
TEST(ChunkFaults, FewerThreadsThanAskedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take another user's limit";
#if defined(QUORVANE_EMULATED)
  // The emulator's own threads count against the process limit too, so the
  // room this test leaves is not the room the helpers find.
  GTEST_SKIP() << "the emulator's own threads share the limit; run natively";
#endif
  constexpr std::size_t kChunks = 64;
  // The limit counts the threads the child has already (a sanitizer's
  // among them): room for none beyond those, then for two.
  for (const rlim_t room : {rlim_t{0}, rlim_t{2}}) {
    SCOPED_TRACE("room for " + std::to_string(room));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Exit codes: 2 setup failed, 3 wrong helper count, 4 a chunk's faults.
      const uid_t uid = 200000 + static_cast<uid_t>(::getpid()) % 100000;
      rlim_t threads = 0;
      if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
          if (std::sscanf(line, "Threads: %lu", &threads) == 1) break;
        }
        std::fclose(status);
      }
      if (threads == 0) std::_Exit(2);
      const rlimit lim{threads + room, threads + room};
      if (::setgid(uid) != 0 || ::setuid(uid) != 0 || ::setrlimit(RLIMIT_NPROC, &lim) != 0)
        std::_Exit(2);
      Record record(kChunks);
      const std::size_t expected = room;
      {
        ChunkFaults faults(kChunks, Record::fault, &record, 8);
        if (faults.helpers() != expected) std::_Exit(3);
        for (std::size_t c = 0; c < kChunks; ++c) {
          faults.enter(c);
          if (record.faults[c].load() != (expected > 0 ? 1 : 0)) std::_Exit(4);
        }
      }
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}
#endif

}  // namespace
}  // namespace quorvane
