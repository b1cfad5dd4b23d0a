#include "engine/platform/descriptor_budget.h"

#include <algorithm>

namespace quarnel {

size_t DescriptorBudget::Reservable(bool whole) const {
  if (!limited()) return kUnlimited;
  std::lock_guard<std::mutex> hold(mutex_);
  const size_t used = reserved_ + lent_;
  const size_t left = total_ > used ? total_ - used : 0;
  if (whole) return left;
  const size_t half = total_ / 2;
  return std::min(left, half > reserved_ ? half - reserved_ : 0);
}

bool DescriptorBudget::Reserve(size_t n, bool whole) {
  if (!limited()) return true;
  std::lock_guard<std::mutex> hold(mutex_);
  const size_t used = reserved_ + lent_;
  if (used + n > total_ || (!whole && reserved_ + n > total_ / 2)) return false;
  reserved_ += n;
  return true;
}

void DescriptorBudget::Unreserve(size_t n) {
  if (!limited()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  reserved_ -= std::min(n, reserved_);
}

size_t DescriptorBudget::Borrow(size_t want) {
  if (!limited()) return want;
  std::lock_guard<std::mutex> hold(mutex_);
  const size_t used = reserved_ + lent_;
  const size_t take = std::min(want, total_ > used ? total_ - used : 0);
  lent_ += take;
  return take;
}

void DescriptorBudget::Return(size_t n) {
  if (!limited() || n == 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  lent_ -= std::min(n, lent_);
  ++returns_;
  if (waiting_ > 0) returned_.notify_all();
}

bool DescriptorBudget::AwaitReturn(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (lent_ == 0) return false;
  const uint64_t seen = returns_;
  ++waiting_;
  const bool back = returned_.wait_until(lock, deadline, [&] { return returns_ != seen; });
  --waiting_;
  return back;
}

}  // namespace quarnel
