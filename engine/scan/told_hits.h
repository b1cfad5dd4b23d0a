// Which version of each file a hit was told for, across the scans of one watch: a file written
// again is examined again, and a folder scanned again after lost changes examines everything
// once more, but a hit is told once for each version of its file.
#ifndef QUARNEL_ENGINE_SCAN_TOLD_HITS_H_
#define QUARNEL_ENGINE_SCAN_TOLD_HITS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "engine/base/text.h"
#include "engine/platform/platform.h"

namespace quarnel {

class ToldHits {
 public:
  // Remembers the last `capacity` files told (older ones may be told again).
  explicit ToldHits(size_t capacity = 65536) : capacity_(capacity) {}

  // A number for one more scan.
  uint64_t NewScan() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ++scans_;
  }

  // True when no other scan told the file at this version: it is remembered for scan, which may
  // examine it again and still tell it. Any thread.
  bool FirstTime(const Text& path, const FileVersion& version, uint64_t scan) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto [it, added] = told_.try_emplace(path, Told{version, scan});
    if (!added) {
      if (it->second.version == version && it->second.scan != scan) return false;
      it->second = Told{version, scan};
      return true;
    }
    order_.push_back(path);
    if (order_.size() > capacity_) {
      told_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

 private:
  struct Told {
    FileVersion version;
    uint64_t scan = 0;
  };
  std::mutex mutex_;
  const size_t capacity_;
  uint64_t scans_ = 0;
  std::unordered_map<Text, Told> told_;
  std::deque<Text> order_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_TOLD_HITS_H_
