// Items made on worker threads and taken in order on the calling thread:
// whatever order the workers finish in, the outcomes are taken in the
// list's order, and the first failure leaves nothing after it taken.
#include "ordered.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::cmd {
namespace {

using namespace std::chrono_literals;

// Records what runInOrder does with a plain piece of work: each item's
// outcome is its own number.
struct Recorder {
  std::vector<std::size_t> taken;  // item numbers in the order taken
  std::atomic<std::size_t> made{0};
  std::atomic<std::size_t> mostAhead{0};  // most items made ahead of the next to be taken
  std::mutex threadsMutex;
  std::set<std::thread::id> threads;

  OrderedWork work(std::function<Result<std::string>(std::size_t, const std::atomic<bool>&)> make =
                       {}) {
    OrderedWork w;
    w.make = [this, make](std::size_t i, const std::atomic<bool>& stopping) -> Result<std::string> {
      {
        std::lock_guard<std::mutex> lock(threadsMutex);
        threads.insert(std::this_thread::get_id());
      }
      const std::size_t ahead = made.fetch_add(1) + 1 - takenCount.load();
      std::size_t seen = mostAhead.load();
      while (ahead > seen && !mostAhead.compare_exchange_weak(seen, ahead)) {
      }
      if (make) return make(i, stopping);
      return std::to_string(i);
    };
    w.take = [this](std::size_t i, const std::string& outcome) -> Status {
      EXPECT_EQ(outcome, std::to_string(i)) << "an outcome taken for another item";
      taken.push_back(i);
      takenCount.fetch_add(1);
      return {};
    };
    return w;
  }

  std::atomic<std::size_t> takenCount{0};
};

std::vector<std::size_t> upTo(std::size_t n) {
  std::vector<std::size_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST(RunInOrder, TakesEveryOutcomeInOrderOnTheCallingThread) {
  for (std::size_t count : {0u, 1u, 2u, 7u, 200u}) {
    for (unsigned threads : {0u, 1u, 2u, 3u, 64u}) {
      SCOPED_TRACE("count " + std::to_string(count) + ", threads " + std::to_string(threads));
      Recorder r;
      ASSERT_TRUE(runInOrder(count, threads, r.work()));
      EXPECT_EQ(r.taken, upTo(count));
      EXPECT_EQ(r.made.load(), count) << "each item is made once";
      const std::size_t workers = std::min<std::size_t>({threads, count, kMaxWorkers});
      EXPECT_LE(r.threads.size(), std::max<std::size_t>(workers, 1));
      if (workers <= 1 && count > 0) {
        EXPECT_EQ(r.threads, std::set<std::thread::id>{std::this_thread::get_id()})
            << "one worker or one item: no thread is started";
        EXPECT_EQ(r.mostAhead.load(), 1u) << "each item is taken before the next is made";
      } else {
        EXPECT_EQ(r.threads.count(std::this_thread::get_id()), 0u);
        // Twice the workers waiting, and the one being taken.
        EXPECT_LE(r.mostAhead.load(), 2 * workers + 1) << "outcomes waiting are bounded";
      }
    }
  }
}

// Item 0 is the slowest: it finishes only after the items behind it in the
// window have, and is still taken first.
TEST(RunInOrder, LaterItemsFinishingFirstWaitForTheirTurn) {
  Recorder r;
  std::atomic<int> laterDone{0};
  const Status st = runInOrder(40, 4, r.work([&](std::size_t i, const std::atomic<bool>&) {
    if (i == 0) {
      while (laterDone.load() < 3) std::this_thread::yield();
    } else if (i <= 3) {
      laterDone.fetch_add(1);
    }
    return Result<std::string>(std::to_string(i));
  }));
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(r.taken, upTo(40));
}

// The first failure in item order is the answer, however early later items
// fail or finish; nothing after it is taken, and the items after it that are
// still running see stopping and give up, so the run ends.
TEST(RunInOrder, StopsAtTheFirstFailureInItemOrder) {
  struct Row {
    std::size_t count;
    unsigned threads;
    std::size_t bad;
  };
  for (const Row& row : {Row{50, 1, 17}, Row{50, 2, 0}, Row{50, 2, 17}, Row{50, 3, 49},
                         Row{500, 2, 250}, Row{3, 8, 1}}) {
    SCOPED_TRACE("bad item " + std::to_string(row.bad) + " of " + std::to_string(row.count) +
                 " on " + std::to_string(row.threads) + " threads");
    Recorder r;
    std::atomic<std::size_t> highest{0};
    const Status st = runInOrder(
        row.count, row.threads, r.work([&](std::size_t i, const std::atomic<bool>& stopping) {
          std::size_t h = highest.load();
          while (i > h && !highest.compare_exchange_weak(h, i)) {
          }
          if (i == row.bad) return Result<std::string>(Error("item " + std::to_string(i)));
          // Items after the bad one fail too, and the one right after it
          // runs until told to stop: neither may change the answer.
          if (i == row.bad + 1 && row.threads > 1) {
            while (!stopping.load()) std::this_thread::yield();
            return Result<std::string>(Error("gave up"));
          }
          if (i > row.bad) return Result<std::string>(Error("later item " + std::to_string(i)));
          return Result<std::string>(std::to_string(i));
        }));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "item " + std::to_string(row.bad));
    EXPECT_EQ(r.taken, upTo(row.bad));
    EXPECT_LT(highest.load(), row.bad + 2 * std::max(row.threads, 1u) + 1)
        << "nothing is begun past the window";
  }
}

TEST(RunInOrder, AFailedTakeEndsTheRun) {
  for (unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    Recorder r;
    OrderedWork w = r.work();
    const auto record = w.take;
    w.take = [&](std::size_t i, const std::string& outcome) -> Status {
      if (i == 12) return Error("cannot write 12");
      return record(i, outcome);
    };
    const Status st = runInOrder(100, threads, w);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "cannot write 12");
    EXPECT_EQ(r.taken, upTo(12));
  }
}

// A later item blocked where stopping cannot reach it (an open of a named
// pipe nobody writes) must not hold back the failure before it: failed hears
// of it, once, while that item is still blocked, from make and from take.
TEST(RunInOrder, AFailureIsToldWhileALaterItemIsBlocked) {
  for (const bool inTake : {false, true}) {
    for (unsigned threads : {1u, 2u, 4u}) {
      SCOPED_TRACE(std::string(inTake ? "take" : "make") + " fails, " + std::to_string(threads) +
                   " threads");
      std::mutex m;
      std::condition_variable cv;
      bool released = false;
      bool blocked = false;
      std::vector<std::string> told;
      Recorder r;
      OrderedWork w = r.work([&](std::size_t i, const std::atomic<bool>&) -> Result<std::string> {
        if (i == 1 && !inTake) return Error("item 1");
        if (i == 2) {
          // Blocked until released, whatever stopping says; given up after a while so that
          // a fault shows as a failed expectation, not as a test that never ends.
          std::unique_lock<std::mutex> lock(m);
          blocked = true;
          cv.notify_all();
          cv.wait_for(lock, 5s, [&] { return released; });
          blocked = false;
        }
        return std::to_string(i);
      });
      const auto record = w.take;
      w.take = [&](std::size_t i, const std::string& outcome) -> Status {
        if (i == 1 && inTake) {
          // The blocked item is under way before the failure is told.
          std::unique_lock<std::mutex> lock(m);
          if (threads > 1) cv.wait_for(lock, 5s, [&] { return blocked; });
          return Error("item 1");
        }
        return record(i, outcome);
      };
      bool wasBlocked = false;
      w.failed = [&](const Error& e) {
        std::lock_guard<std::mutex> lock(m);
        told.push_back(e.text());
        wasBlocked = blocked;
        released = true;
        cv.notify_all();
      };
      const Status st = runInOrder(5, threads, w);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), "item 1");
      EXPECT_EQ(told, std::vector<std::string>{"item 1"});
      EXPECT_EQ(r.taken, upTo(1));
      if (threads > 1 && inTake) {
        EXPECT_TRUE(wasBlocked) << "told only after the blocked item";
      }
    }
  }
}

// What make throws reaches the caller in item order, and what take throws
// leaves the call with every worker stopped (a running worker left behind
// would end the process).
TEST(RunInOrder, ExceptionsReachTheCaller) {
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    Recorder made;
    OrderedWork w = made.work([](std::size_t i, const std::atomic<bool>&) -> Result<std::string> {
      if (i == 9) throw std::runtime_error("make 9");
      if (i > 9) return Error("later");
      return std::to_string(i);
    });
    try {
      (void)runInOrder(30, threads, w);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "make 9");
    }
    EXPECT_EQ(made.taken, upTo(9));

    Recorder took;
    OrderedWork t = took.work();
    t.take = [](std::size_t i, const std::string&) -> Status {
      if (i == 4) throw std::runtime_error("take 4");
      return {};
    };
    EXPECT_THROW((void)runInOrder(30, threads, t), std::runtime_error);
  }
}

}  // namespace
}  // namespace quorvane::cmd
