// Work on the items 0..n-1 of a list, done ahead on worker threads and taken strictly in list
// order by one consumer thread. The consumer sleeps while the item it waits for is not done and
// is woken by the worker that finishes it; workers never wait for the consumer.
//
// Items can be held back: no worker takes them, and the consumer does them itself in their turn.
// The same goes for every item when no worker could be started.
#ifndef QUARNEL_ENGINE_ORDERED_POOL_H_
#define QUARNEL_ENGINE_ORDERED_POOL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarnel {

template <class Result>
class OrderedPool {
 public:
  // Does item i; stop turns true when the consumer needs no more results, and long work may end
  // early then (its result is never taken). Runs on worker threads; must not throw.
  using Work = std::function<Result(size_t i, const std::atomic<bool>& stop)>;

  // count items; held_back(i) true keeps item i from the workers (asked once per item, here).
  OrderedPool(size_t count, const std::function<bool(size_t)>& held_back) : slots_(count) {
    if (held_back) {
      for (size_t i = 0; i < count; ++i) {
        if (held_back(i)) slots_[i].state.store(kHeldBack, std::memory_order_relaxed);
      }
    }
  }

  // Stops the workers and waits for them: a worker may be in the middle of an item.
  ~OrderedPool() {
    stop_.store(true);
    for (std::thread& t : workers_) t.join();
  }

  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Starts up to `workers` threads; each calls make_work once, on itself, for the Work it runs
  // (so that each has scratch space of its own). Returns how many started: a thread that cannot
  // be had leaves the work to those that did. Consumer thread only, once.
  unsigned Start(unsigned workers, std::function<Work()> make_work) {
    make_work_ = std::move(make_work);
    live_.store(workers);
    try {
      for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
    }
    live_.fetch_sub(workers - static_cast<unsigned>(workers_.size()));
    return static_cast<unsigned>(workers_.size());
  }

  enum class Take {
    kReady,     // *result holds a worker's result for the item
    kYours,     // held back, or no worker runs: the consumer does the item itself
    kTimedOut,  // not done yet; ask again
  };

  // A worker's result for item i when it is done already, without waiting or taking it; null
  // otherwise. Consumer thread only, before item i is taken.
  const Result* Peek(size_t i) const {
    if (workers_.empty() || i >= slots_.size()) return nullptr;
    return slots_[i].state.load(std::memory_order_acquire) == kDone ? &slots_[i].result : nullptr;
  }

  // Waits up to timeout for item i. Consumer thread only, for each i once, in ascending order.
  Take Wait(size_t i, std::chrono::milliseconds timeout, Result* result) {
    if (workers_.empty()) return Take::kYours;
    Slot& slot = slots_[i];
    uint8_t state = slot.state.load(std::memory_order_acquire);
    if (state == kPending) {
      std::unique_lock<std::mutex> lock(mutex_);
      // seq_cst on both sides: either the worker sees whom we wait for, or we see it done.
      waiting_for_.store(i);
      const bool done = wake_.wait_for(lock, timeout, [&] {
        state = slot.state.load();
        return state != kPending || live_.load() == 0;
      });
      waiting_for_.store(kNobody);
      if (!done) return Take::kTimedOut;
    }
    // Pending with no worker left: no worker will ever take it.
    if (state != kDone) return Take::kYours;
    *result = std::move(slot.result);
    return Take::kReady;
  }

 private:
  enum : uint8_t { kPending = 0, kDone = 1, kHeldBack = 2 };
  static constexpr size_t kNobody = static_cast<size_t>(-1);

  struct Slot {
    std::atomic<uint8_t> state{kPending};
    Result result{};
  };

  void Run() {
    Work work;
    try {
      work = make_work_();
    } catch (const std::exception&) {
      // No scratch space: the other workers and the consumer do the items.
    }
    while (work && !stop_.load(std::memory_order_relaxed)) {
      const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= slots_.size()) break;
      Slot& slot = slots_[i];
      if (slot.state.load(std::memory_order_relaxed) == kHeldBack) continue;
      slot.result = work(i, stop_);
      slot.state.store(kDone);
      if (waiting_for_.load() == i) {
        // Taking the lock orders this wake-up after the consumer's wait has begun.
        { std::lock_guard<std::mutex> hold(mutex_); }
        wake_.notify_one();
      }
    }
    // Every item this worker took is done. The last worker out wakes the consumer, which may be
    // waiting for an item that nobody will take now.
    if (live_.fetch_sub(1) == 1) {
      { std::lock_guard<std::mutex> hold(mutex_); }
      wake_.notify_one();
    }
  }

  std::vector<Slot> slots_;
  std::function<Work()> make_work_;
  std::vector<std::thread> workers_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<size_t> waiting_for_{kNobody};
  std::atomic<unsigned> live_{0};  // workers that may still take an item
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_ORDERED_POOL_H_
