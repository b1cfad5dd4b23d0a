#include "engine/scan/worker_scaler.h"

#include <algorithm>

namespace quarnel {

void IdleCoreWatch::Restart() {
  last_look_ = std::chrono::steady_clock::now();
  last_cpu_ = platform_.CpuSeconds();
  idle_looks_ = 0;
}

bool IdleCoreWatch::IdleTwice() {
  const auto now = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double>(now - last_look_).count();
  if (wall < 0.1) return false;
  const double cpu = platform_.CpuSeconds();
  const bool idle = cpu >= 0 && last_cpu_ >= 0 && cpu - last_cpu_ < 0.8 * cores_ * wall;
  last_look_ = now;
  last_cpu_ = cpu;
  idle_looks_ = idle ? idle_looks_ + 1 : 0;
  if (idle_looks_ < 2) return false;
  idle_looks_ = 0;
  return true;
}

WorkerScaler::WorkerScaler(Platform& platform, unsigned threads, bool adaptive)
    : adaptive_(adaptive && threads > 1),
      max_workers_(std::min(64u, 8 * threads)),
      idle_cores_(platform, threads) {}

unsigned WorkerScaler::More(unsigned workers) {
  if (!adaptive_ || workers == 0 || workers >= max_workers_) return 0;
  if (!idle_cores_.IdleTwice()) return 0;
  return std::min(workers, max_workers_ - workers);
}

}  // namespace quarnel
