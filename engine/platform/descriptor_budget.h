// The descriptors (handles) a process may hold open at once, as one budget that everything a scan
// opens comes out of: otherwise many threads, each holding a few, run the process out of them
// and files go unread for no fault of theirs.
//
// A part that holds its descriptors for as long as its thread runs reserves them before the
// thread starts, and a scan has only as many threads as can be served. A part that holds some for
// a while (files opened together in a batch, a folder kept open for its subfolders) borrows what
// is left, and does without when nothing is. Reservations take at most half the budget (but for a
// scan's first thread, which must be had), so that there is always something to borrow.
#ifndef QUARNEL_ENGINE_PLATFORM_DESCRIPTOR_BUDGET_H_
#define QUARNEL_ENGINE_PLATFORM_DESCRIPTOR_BUDGET_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quarnel {

// What one part of a scan holds open at most besides what it borrows:
// - a thread's file opener with the file it reads: on Linux its io_uring ring, the folder it opens
//   files in, the file, and one more while a long path is opened a folder at a time;
// - a folder reader: the folder it reads, and two more while a long path is opened or looked at
//   a folder at a time;
// - an append to the hit log: the log, its journal or a second look at it, and one more for a
//   long path.
inline constexpr size_t kOpenerDescriptors = 4;
inline constexpr size_t kReaderDescriptors = 3;
inline constexpr size_t kAppendDescriptors = 3;

class DescriptorBudget {
 public:
  static constexpr size_t kUnlimited = SIZE_MAX;

  // total: what may be open at once; limit: the OS's number it was taken from, for messages.
  explicit DescriptorBudget(size_t total = kUnlimited, size_t limit = 0)
      : total_(total), limit_(limit) {}
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  bool limited() const { return total_ != kUnlimited; }
  size_t limit() const { return limit_; }

  // Reserves n for as long as a thread runs; false, nothing held, when they would take more than
  // half the budget (with whole: more than is left of all of it).
  bool Reserve(size_t n, bool whole = false);
  void Unreserve(size_t n);
  // What Reserve could still take now.
  size_t Reservable(bool whole = false) const;

  // Borrows up to want for a while: what neither reservations nor other loans hold; may be 0.
  size_t Borrow(size_t want);
  void Return(size_t n);

  // After the OS refused an open for want of descriptors: waits until something borrowed comes
  // back, or the deadline. False at once when nothing is borrowed (no wait would help), and when
  // the deadline passed with nothing back.
  bool AwaitReturn(std::chrono::steady_clock::time_point deadline);

 private:
  const size_t total_;
  const size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  size_t reserved_ = 0;
  size_t lent_ = 0;
  uint64_t returns_ = 0;  // counts every Return, so that a waiter sees one
  unsigned waiting_ = 0;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_PLATFORM_DESCRIPTOR_BUDGET_H_
