// More workers and folder readers while the workers wait on the disk: on a cold disk each read
// waits, and more of them keep more reads in flight. Only when the user left the number of
// threads to the scan, and up to eight per core; a warm scan gets none, nor one whose cores other
// programs hold.
#ifndef QUARNEL_ENGINE_SCAN_WORKER_SCALER_H_
#define QUARNEL_ENGINE_SCAN_WORKER_SCALER_H_

#include <chrono>
#include <cstdint>

#include "engine/platform/platform.h"

namespace quarnel {

// Looks every tenth of a second at the processor time used and at what the scan had to read from
// the disk meanwhile. A look waits on the disk when the cores sat idle and the scan's reads went
// to the disk: cores idle while everything comes from the cache are held by other programs, and
// more threads would only queue for them. Where the OS does not tell what came from the disk,
// idle cores alone count. One such look may be a pause (a big folder being read); two in a row
// are a disk that keeps the workers waiting.
class DiskWaitWatch {
 public:
  DiskWaitWatch(Platform& platform, unsigned cores) : platform_(platform), cores_(cores) {}

  // Counts from now.
  void Restart();

  // True when the workers have waited on the disk for two looks in a row.
  bool WaitedTwice();

 private:
  // Less than this read from the disk in a look is stray (a folder, a page evicted meanwhile).
  static constexpr int64_t kDiskBytesPerLook = 256 << 10;

  Platform& platform_;
  const unsigned cores_;
  std::chrono::steady_clock::time_point last_look_;
  double last_cpu_ = -1;
  int64_t last_disk_ = -1;
  int waiting_looks_ = 0;
};

class WorkerScaler {
 public:
  // threads: the workers the scan starts with, one per core. adaptive: the user left their
  // number to the scan.
  WorkerScaler(Platform& platform, unsigned threads, bool adaptive);

  // The workers have started: they are watched from now.
  void Restart() { disk_wait_.Restart(); }

  // How many workers (and as many folder readers) to add now to the `workers` running: 0 unless
  // they wait on the disk, and none while no worker runs.
  unsigned More(unsigned workers);

 private:
  const bool adaptive_;
  const unsigned max_workers_;
  DiskWaitWatch disk_wait_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_WORKER_SCALER_H_
