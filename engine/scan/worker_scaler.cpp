/*
 * Decides when to add workers: DiskWaitWatch samples processor time and disk reads at most every
 * tenth of a second, and WorkerScaler asks it for more only while scaling is adaptive and below
 * its cap.
 */
#include "engine/scan/worker_scaler.h"

#include <algorithm>

namespace quarnel {

void DiskWaitWatch::Restart() {
  last_look_ = std::chrono::steady_clock::now();
  last_cpu_ = platform_.CpuSeconds();
  last_disk_ = platform_.StorageBytesRead();
  waiting_looks_ = 0;
}

bool DiskWaitWatch::WaitedTwice() {
  const auto now = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double>(now - last_look_).count();
  // Returning here leaves the baseline untouched, so the next look measures the whole gap.
  if (wall < 0.1) return false;
  const double cpu = platform_.CpuSeconds();
  const int64_t disk = platform_.StorageBytesRead();
  const bool idle = cpu >= 0 && last_cpu_ >= 0 && cpu - last_cpu_ < 0.8 * cores_ * wall;
  const bool unknown = disk < 0 || last_disk_ < 0;
  // The disk threshold scales with the look's length: a half-second look needs 5 × 256 KiB, or
  // 1280 KiB, read from the disk.
  const bool waiting = idle && (unknown || static_cast<double>(disk - last_disk_) >=
                                               static_cast<double>(kDiskBytesPerLook) * wall / 0.1);
  last_look_ = now;
  last_cpu_ = cpu;
  last_disk_ = disk;
  waiting_looks_ = waiting ? waiting_looks_ + 1 : 0;
  if (waiting_looks_ < 2) return false;
  waiting_looks_ = 0;
  return true;
}

WorkerScaler::WorkerScaler(Platform& platform, unsigned threads, bool adaptive)
    : adaptive_(adaptive && threads > 1),
      max_workers_(std::min(64u, 8 * threads)),
      disk_wait_(platform, threads) {}

unsigned WorkerScaler::More(unsigned workers) {
  if (!adaptive_ || workers == 0 || workers >= max_workers_) return 0;
  if (!disk_wait_.WaitedTwice()) return 0;
  // Doubles the running workers up to the cap: with 6 running and a cap of 8, this adds 2.
  return std::min(workers, max_workers_ - workers);
}

}  // namespace quarnel
