// More workers and folder readers while the process's cores sit idle: on a cold disk the workers
// wait for their reads, and more of them keep more reads in flight. Only when the user left the
// number of threads to the scan, and up to eight per core; a warm scan gets none.
#ifndef QUARNEL_ENGINE_SCAN_WORKER_SCALER_H_
#define QUARNEL_ENGINE_SCAN_WORKER_SCALER_H_

#include <chrono>

#include "engine/platform/platform.h"

namespace quarnel {

// Looks at the processor time used every tenth of a second; one idle look may be a pause (a big
// folder being read), two in a row are a disk that keeps the cores waiting.
class IdleCoreWatch {
 public:
  IdleCoreWatch(Platform& platform, unsigned cores) : platform_(platform), cores_(cores) {}

  // Counts from now.
  void Restart();

  // True when the cores have used less than four fifths of their time for two looks in a row.
  bool IdleTwice();

 private:
  Platform& platform_;
  const unsigned cores_;
  std::chrono::steady_clock::time_point last_look_;
  double last_cpu_ = -1;
  int idle_looks_ = 0;
};

class WorkerScaler {
 public:
  // threads: the workers the scan starts with, one per core. adaptive: the user left their
  // number to the scan.
  WorkerScaler(Platform& platform, unsigned threads, bool adaptive);

  // The workers have started: the cores are watched from now.
  void Restart() { idle_cores_.Restart(); }

  // How many workers (and as many folder readers) to add now to the `workers` running: 0 unless
  // the cores have idled, and none while no worker runs.
  unsigned More(unsigned workers);

 private:
  const bool adaptive_;
  const unsigned max_workers_;
  IdleCoreWatch idle_cores_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_WORKER_SCALER_H_
