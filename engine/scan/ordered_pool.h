// Work on the items 0..n-1 of a list, done ahead on worker threads and taken strictly in list
// order by one consumer thread. The list may still grow while the work goes on. The consumer
// sleeps while the item it waits for is not there or not done and is woken by whoever changes
// that; workers wait only for items to exist, or when they are a whole window ahead.
//
// Items can be held back: no worker takes them, and the consumer does them itself in their turn.
// The same goes for every item when no worker could be started.
#ifndef QUARNEL_ENGINE_SCAN_ORDERED_POOL_H_
#define QUARNEL_ENGINE_SCAN_ORDERED_POOL_H_

#include <algorithm>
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
#include <utility>
#include <vector>

#include "engine/scan/batch_policy.h"

namespace quarnel {

template <class Result>
class OrderedPool {
 public:
  // Does item i; stop turns true when the consumer needs no more results, and long work may end
  // early then (its result is never taken). A worker takes a run of items at once and does them
  // one after another: i is in the run that ends before run_end, so that work can prepare the
  // whole run together when it is given its first item. Runs on worker threads; must not throw.
  using Work = std::function<Result(size_t i, size_t run_end, const std::atomic<bool>& stop)>;
  // True keeps item i from the workers. Asked on any thread, maybe more than once per item: it
  // must give the same answer each time.
  using HeldBack = std::function<bool(size_t i)>;

  // How far the workers may run ahead of the consumer: the results waiting to be taken are
  // bounded, however long the list.
  static constexpr size_t kWindow = 4096;

  // A list that grows: items exist as Publish() says.
  explicit OrderedPool(HeldBack held_back) : held_back_(std::move(held_back)), slots_(kWindow) {}
  // Tests only: a list of count items, all there from the start (a scan's list grows).
  OrderedPool(size_t count, HeldBack held_back) : OrderedPool(std::move(held_back)) {
    Publish(count, true);
  }

  ~OrderedPool() { Stop(); }

  // Stops the workers and waits for them: a worker may be in the middle of an item. Consumer
  // thread only; no item is taken after it.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_.store(true);
    }
    more_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Items 0..count-1 exist now (count never shrinks); final: no more will. Any thread.
  void Publish(size_t count, bool final) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      available_.store(count);
      if (final) final_.store(true);
    }
    more_.notify_all();
    wake_.notify_one();
  }

  // Starts up to `workers` threads; each calls make_work once, on itself, for the Work it runs
  // (so that each has scratch space of its own). Returns how many started: a thread that cannot
  // be had leaves the work to those that did. Consumer thread only, once.
  unsigned Start(unsigned workers, std::function<Work()> make_work) {
    make_work_ = std::move(make_work);
    return AddWorkers(workers);
  }

  // Starts up to `workers` more threads with Start's make_work, while any runs and the list may
  // still hold work for them. Returns how many started. Consumer thread only.
  unsigned AddWorkers(unsigned workers) {
    if (!make_work_ || (!workers_.empty() && live_.load() == 0)) return 0;
    live_.fetch_add(workers);
    const size_t before = workers_.size();
    try {
      for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Run(); });
    } catch (const std::exception&) {  // no thread, or no memory for one
    }
    const auto started = static_cast<unsigned>(workers_.size() - before);
    live_.fetch_sub(workers - started);
    return started;
  }

  unsigned workers() const { return static_cast<unsigned>(workers_.size()); }
  // True once the list is final: no item will be published after those there are.
  bool complete() const { return final_.load(); }

  enum class Take {
    kReady,     // *result holds a worker's result for the item
    kYours,     // held back, or no worker runs: the consumer does the item itself
    kTimedOut,  // not there or not done yet; ask again
    kEnd,       // the list ended before item i
  };

  // A worker's result for item i when it is done already, without waiting or taking it; null
  // otherwise. Consumer thread only, before item i is taken.
  const Result* Peek(size_t i) const {
    if (workers_.empty()) return nullptr;
    const Slot& slot = slots_[i % kWindow];
    return slot.done.load(std::memory_order_acquire) == i + 1 ? &slot.result : nullptr;
  }

  // As Peek, but waits up to timeout for a worker to finish item i. Consumer thread only.
  const Result* PeekWaiting(size_t i, std::chrono::milliseconds timeout) {
    if (const Result* done = Peek(i)) return done;
    if (workers_.empty() || i >= available_.load() || (held_back_ && held_back_(i))) {
      return nullptr;
    }
    const Slot& slot = slots_[i % kWindow];
    Sleep(i, timeout, [&] { return slot.done.load() == i + 1 || live_.load() == 0; });
    return Peek(i);
  }

  // Waits up to timeout for item i to exist: kReady when it does, kEnd when the list ended
  // before it, kTimedOut. Consumer thread only.
  Take AwaitListed(size_t i, std::chrono::milliseconds timeout) {
    if (i < available_.load()) return Take::kReady;
    if (!Sleep(i, timeout, [&] { return i < available_.load() || final_.load(); })) {
      return Take::kTimedOut;
    }
    return i < available_.load() ? Take::kReady : Take::kEnd;
  }

  // Waits up to timeout for item i. Consumer thread only, for each i once, in ascending order.
  Take Wait(size_t i, std::chrono::milliseconds timeout, Result* result) {
    const Take listed = AwaitListed(i, timeout);
    if (listed != Take::kReady) return listed;
    if (workers_.empty() || (held_back_ && held_back_(i))) {
      Taken(i);
      return Take::kYours;
    }
    Slot& slot = slots_[i % kWindow];
    const auto done = [&] { return slot.done.load() == i + 1; };
    if (!done()) {
      // Woken for every item, the consumer would cost two system calls per item. So it sleeps
      // until a later item is done, when the ones before it mostly are too, or a moment at most.
      const size_t target = std::min(i + BatchPolicy::kResultBatch, available_.load()) - 1;
      if (target > i) {
        Slot& last = slots_[target % kWindow];
        Sleep(target, std::min(timeout, BatchPolicy::kResultBatchWait),
              [&] { return last.done.load() == target + 1 || live_.load() == 0; });
      }
      if (!done() && !Sleep(i, timeout, [&] { return done() || live_.load() == 0; })) {
        return Take::kTimedOut;
      }
    }
    // Not done with no worker left: no worker will ever take it.
    if (!done()) {
      Taken(i);
      return Take::kYours;
    }
    *result = std::move(slot.result);
    Taken(i);
    return Take::kReady;
  }

 private:
  static constexpr size_t kNobody = static_cast<size_t>(-1);

  struct Slot {
    std::atomic<size_t> done{0};  // 1 + the item whose result it holds; 0: none yet
    Result result{};
  };

  // The consumer sleeps until ready() or the timeout; false on the timeout.
  template <class Ready>
  bool Sleep(size_t i, std::chrono::milliseconds timeout, Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    // seq_cst on both sides: either the worker sees whom we wait for, or we see it done.
    waiting_for_.store(i);
    const bool got = wake_.wait_for(lock, timeout, ready);
    waiting_for_.store(kNobody);
    return got;
  }

  // Item i is the consumer's now: its slot may take item i + kWindow.
  void Taken(size_t i) {
    taken_.store(i + 1);
    if (window_sleepers_.load() > 0) {
      { std::lock_guard<std::mutex> hold(mutex_); }
      more_.notify_all();
    }
  }

  // Waits until item i exists and its slot is free; false when the list ends before it or the
  // pool stops.
  bool AwaitItem(size_t i) {
    const auto ready = [&] {
      return stop_.load() || (i < available_.load() && i < taken_.load() + kWindow) ||
             (final_.load() && i >= available_.load());
    };
    if (!ready()) {
      std::unique_lock<std::mutex> lock(mutex_);
      window_sleepers_.fetch_add(1);
      more_.wait(lock, ready);
      window_sleepers_.fetch_sub(1);
    }
    return !stop_.load() && i < available_.load();
  }

  // The next run of items for a worker: up to BatchPolicy::kWorkerRun of those listed and within
  // the window, shared out among the workers so that none idles while another holds a long run;
  // one item when none is listed yet.
  std::pair<size_t, size_t> ClaimRun() {
    size_t first = next_.load(std::memory_order_relaxed);
    size_t n;
    do {
      const size_t limit = std::min(available_.load(), taken_.load() + kWindow);
      const size_t sharing = std::max(1u, live_.load());
      n = first < limit ? std::clamp<size_t>((limit - first) / sharing, 1, BatchPolicy::kWorkerRun)
                        : 1;
    } while (!next_.compare_exchange_weak(first, first + n, std::memory_order_relaxed));
    return {first, first + n};
  }

  void Run() {
    Work work;
    try {
      work = make_work_();
    } catch (const std::exception&) {
      // No scratch space: the other workers and the consumer do the items.
    }
    bool more = true;
    while (more && work && !stop_.load(std::memory_order_relaxed)) {
      const auto [first, end] = ClaimRun();
      for (size_t i = first; i < end; ++i) {
        if (!AwaitItem(i)) {
          more = false;
          break;
        }
        if (held_back_ && held_back_(i)) continue;
        Slot& slot = slots_[i % kWindow];
        slot.result = work(i, end, stop_);
        slot.done.store(i + 1);
        if (waiting_for_.load() == i) {
          // Taking the lock orders this wake-up after the consumer's wait has begun.
          { std::lock_guard<std::mutex> hold(mutex_); }
          wake_.notify_one();
        }
      }
    }
    // Every item this worker took is done. The last worker out wakes the consumer, which may be
    // waiting for an item that nobody will take now.
    if (live_.fetch_sub(1) == 1) {
      { std::lock_guard<std::mutex> hold(mutex_); }
      wake_.notify_one();
    }
  }

  const HeldBack held_back_;
  std::vector<Slot> slots_;  // item i's result waits in slot i % kWindow
  std::function<Work()> make_work_;
  std::vector<std::thread> workers_;
  std::atomic<size_t> next_{0};       // the next item a worker takes
  std::atomic<size_t> available_{0};  // items published
  std::atomic<bool> final_{false};    // no more will be
  std::atomic<size_t> taken_{0};      // items the consumer has taken
  std::atomic<bool> stop_{false};
  std::atomic<size_t> waiting_for_{kNobody};
  std::atomic<unsigned> window_sleepers_{0};
  std::atomic<unsigned> live_{0};  // workers that may still take an item
  std::mutex mutex_;
  std::condition_variable wake_;  // the consumer's
  std::condition_variable more_;  // the workers': more items, or room for them
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_ORDERED_POOL_H_
