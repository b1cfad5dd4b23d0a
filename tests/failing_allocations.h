// Allocations that fail on purpose, for tests of what runs out of memory. Linking
// failing_allocations.cpp replaces the program's operator new; it fails only while a
// FailingAllocations lives.
#ifndef QUARNEL_TESTS_FAILING_ALLOCATIONS_H_
#define QUARNEL_TESTS_FAILING_ALLOCATIONS_H_

namespace quarnel::testing_util {

// Allocation fails, on every thread, from the nth call on (once: at the nth alone) until it goes
// out of scope. One at a time.
class FailingAllocations {
 public:
  FailingAllocations(long n, bool once);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// Calls of operator new so far, in the whole program.
long AllocationsSoFar();

}  // namespace quarnel::testing_util

#endif  // QUARNEL_TESTS_FAILING_ALLOCATIONS_H_
