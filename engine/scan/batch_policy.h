// How a scan trades wake-ups and appends for latency, in one place: the consumer of the worker
// pool and the hit log's group commit both wait a moment for more to come, and no longer.
#ifndef QUARNEL_ENGINE_SCAN_BATCH_POLICY_H_
#define QUARNEL_ENGINE_SCAN_BATCH_POLICY_H_

#include <chrono>
#include <cstddef>

namespace quarnel {

struct BatchPolicy {
  // Results: woken for every item, the consumer would cost two system calls per item. It lets
  // this many pile up before it wakes, and waits this long for them at most.
  static constexpr size_t kResultBatch = 32;
  static constexpr std::chrono::milliseconds kResultBatchWait{2};

  // Work: a worker takes up to this many listed files at once, so that one hand-over serves
  // them all and its opener can open and read them together.
  static constexpr size_t kWorkerRun = 32;

  // Hit records: a batch stays small and young, so that the log is never far behind the results,
  // nor the window's box behind the scan.
  static constexpr size_t kMaxRecordBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kMaxRecordAge{10};
  // How long the job waits for the next file's result before it writes the records it holds.
  static constexpr std::chrono::milliseconds kRecordPatience{2};
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_BATCH_POLICY_H_
