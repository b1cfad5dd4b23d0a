#include "engine/scan/ordered_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace quarnel {
namespace {

using Pool = OrderedPool<size_t>;
using Take = Pool::Take;

// A wait long enough that a missed wake-up shows as a timed-out take, not as a slow test.
constexpr std::chrono::milliseconds kLong(20000);

// Results come out in list order whatever order the workers finish in; held-back items and
// the items of a pool without workers are the consumer's. A worker is given the items of its run
// in order, each with the run's end, as its work relies on to prepare the run at its first.
TEST(OrderedPool, TakesEveryResultInOrderAndLeavesHeldBackItemsToTheConsumer) {
  for (unsigned workers : {0u, 1u, 3u, 8u}) {
    constexpr size_t kItems = 2000;
    Pool pool(kItems, [](size_t i) { return i % 97 == 5; });
    std::atomic<size_t> out_of_run{0};
    if (workers > 0) {
      pool.Start(workers, [&out_of_run] {
        return [&out_of_run, last = size_t{0}, end = size_t{0}](size_t i, size_t run_end,
                                                                const std::atomic<bool>&) mutable {
          // Within the announced run, after the last item; or a new run from here on.
          if (!(i < run_end && ((i > last && run_end == end) || i >= end))) ++out_of_run;
          last = i;
          end = run_end;
          // Uneven work, so that workers overtake each other.
          if (i % 13 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          return i * i;
        };
      });
    }
    for (size_t i = 0; i < kItems; ++i) {
      size_t result = 0;
      const Take take = pool.Wait(i, kLong, &result);
      if (workers == 0 || i % 97 == 5) {
        EXPECT_EQ(take, Take::kYours) << i;
      } else {
        ASSERT_EQ(take, Take::kReady) << i << ", " << workers << " workers";
        EXPECT_EQ(result, i * i);
      }
    }
    pool.Stop();
    EXPECT_EQ(out_of_run.load(), 0u) << workers << " workers";
  }
}

// The consumer sleeps until the worker that finishes its item wakes it. Item i is only done
// once the consumer has taken item i-1, so the workers never run out of work early and wake it
// that way. A take that waited out its whole time would still see the item done at the end, so
// the sign of a missed wake-up is the time: the whole run stays far below a single long wait.
TEST(OrderedPool, FinishingAnItemWakesTheConsumerWaitingForIt) {
  constexpr size_t kItems = 50;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<size_t> taken{0};
  Pool pool(kItems, nullptr);
  pool.Start(2, [&taken] {
    return [&taken](size_t i, size_t /*run_end*/, const std::atomic<bool>& stop) {
      while (taken.load() < i && !stop) std::this_thread::sleep_for(std::chrono::microseconds(100));
      return i;
    };
  });
  for (size_t i = 0; i < kItems; ++i) {
    size_t result = 0;
    ASSERT_EQ(pool.Wait(i, kLong, &result), Take::kReady) << i;
    taken = i + 1;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLong);
}

TEST(OrderedPool, WaitTimesOutWhileTheItemIsNotDone) {
  std::atomic<bool> release{false};
  Pool pool(1, nullptr);
  pool.Start(1, [&release] {
    return [&release](size_t i, size_t /*run_end*/, const std::atomic<bool>&) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return i + 7;
    };
  });
  size_t result = 0;
  EXPECT_EQ(pool.Wait(0, std::chrono::milliseconds(5), &result), Take::kTimedOut);
  release = true;
  EXPECT_EQ(pool.Wait(0, kLong, &result), Take::kReady);
  EXPECT_EQ(result, 7u);
}

// Workers that cannot get their scratch space leave every item to the consumer instead of
// leaving it waiting for ever.
TEST(OrderedPool, WorkersThatCannotStartLeaveTheItemsToTheConsumer) {
  Pool pool(10, nullptr);
  EXPECT_EQ(pool.Start(3, []() -> Pool::Work { throw std::runtime_error("no scratch"); }), 3u);
  for (size_t i = 0; i < 10; ++i) {
    size_t result = 0;
    EXPECT_EQ(pool.Wait(i, kLong, &result), Take::kYours) << i;
  }
}

// Ending the pool early stops the workers after their current item: the rest is never done.
// Every item but the first waits for the stop, so no worker can run through the list first.
TEST(OrderedPool, EndingEarlyStopsTheWorkers) {
  std::atomic<size_t> done{0};
  constexpr unsigned kWorkers = 4;
  {
    Pool pool(100000, nullptr);
    pool.Start(kWorkers, [&done] {
      return [&done](size_t i, size_t /*run_end*/, const std::atomic<bool>& stop) {
        while (i > 0 && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
        return i;
      };
    });
    size_t result = 0;
    ASSERT_EQ(pool.Wait(0, kLong, &result), Take::kReady);
  }
  // The first item, and at most one more for each worker: the one it held when the stop came.
  EXPECT_LE(done.load(), 1u + kWorkers);
}

// A list that grows while the work goes on: items are taken as they are published, in order, the
// end shows once the last is published, and no worker ever runs a whole window ahead of the
// consumer, however far behind it falls.
TEST(OrderedPool, GrowingListIsWorkedAsItComesWithinTheWindow) {
  constexpr size_t kItems = 3 * Pool::kWindow + 17;
  std::atomic<size_t> taken{0};
  std::atomic<bool> ran_ahead{false};
  Pool pool([](size_t i) { return i % 1000 == 999; });
  pool.Start(3, [&] {
    return [&](size_t i, size_t /*run_end*/, const std::atomic<bool>&) {
      // The pool frees a slot inside Wait(), just before the consumer counts the take here.
      if (i > taken.load() + Pool::kWindow) ran_ahead = true;
      return i + 1;
    };
  });
  std::thread producer([&pool, items = kItems] {
    for (size_t n = 0; n < items;) {
      n = std::min(items, n + 500);
      pool.Publish(n, n == items);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (size_t i = 0; i < kItems; ++i) {
    if (i % 2000 == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a slow consumer
    size_t result = 0;
    const Take take = pool.Wait(i, kLong, &result);
    if (i % 1000 == 999) {
      EXPECT_EQ(take, Take::kYours) << i;
    } else {
      ASSERT_EQ(take, Take::kReady) << i;
      EXPECT_EQ(result, i + 1);
    }
    taken = i + 1;
  }
  size_t result = 0;
  EXPECT_EQ(pool.Wait(kItems, kLong, &result), Take::kEnd);
  producer.join();
  EXPECT_FALSE(ran_ahead.load());
}

}  // namespace
}  // namespace quarnel
