/*
 * Replaces the global operator new and delete so a test can make an allocation fail. A
 * FailingAllocations object sets how many allocations succeed before one throws std::bad_alloc,
 * and its destructor turns failing off. Every allocation is counted, failed ones too, for
 * AllocationsSoFar.
 */
#include "tests/failing_allocations.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Allocations still to succeed before they fail; negative while none is to fail.
std::atomic<long> allocations_left{-1};
std::atomic<bool> fail_once{false};
std::atomic<long> allocations_seen{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations_seen.fetch_add(1, std::memory_order_relaxed);
  // fetch_sub returns the count before the decrement, so with n = 2 two allocations succeed and
  // the third throws.
  if (allocations_left.load(std::memory_order_relaxed) >= 0 &&
      allocations_left.fetch_sub(1, std::memory_order_relaxed) <= 0) {
    if (fail_once.load(std::memory_order_relaxed)) allocations_left.store(-1);
    throw std::bad_alloc();
  }
  // A zero-byte request asks malloc for one byte, so new gets a real block rather than what
  // malloc(0) may give.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// Both deletes free with std::free, matching the std::malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quarnel::testing_util {

FailingAllocations::FailingAllocations(long n, bool once) {
  fail_once.store(once);
  allocations_left.store(n);
}

FailingAllocations::~FailingAllocations() { allocations_left.store(-1); }

long AllocationsSoFar() { return allocations_seen.load(); }

}  // namespace quarnel::testing_util
