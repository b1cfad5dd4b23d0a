// The scan's file list while it grows: one thread appends, any thread reads what was published.
//
// A million paths held in full would cost more than the scan itself, so the list keeps each
// folder's path once and, per file, only where its name lies in the bytes its folder's listing
// delivered. A path is put together when it is read, shown or logged, the same bytes as ever.
#ifndef QUARNEL_ENGINE_WALK_FILE_LIST_H_
#define QUARNEL_ENGINE_WALK_FILE_LIST_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/base/text.h"

namespace quarnel {

// A folder below the scanned one that the listing could not enter or read to its end, and why
// (no access, gone, a link back onto the path being walked, a failure part-way); or a link to a
// file that the walk does not follow.
struct ListingProblem {
  // Its place in list order: the number of files listed before it.
  size_t files_before = 0;
  Text folder;
  Status status;
  bool is_folder = true;
};

// Called on the walk's thread each time more of the list is published: the list then holds
// `files` files; last with done true, once the walk has ended.
using ListPublished = std::function<void(size_t files, bool done)>;

// Entries that never move once added, so that readers need no lock: blocks of 2^kBlockBits,
// found through a table made whole at the start. Only indexes below a count published with
// release ordering (and read with acquire) may be read from other threads.
template <class T, unsigned kBlockBits, unsigned kTableBits>
class StableArray {
 public:
  // The table comes zeroed from the system, a page as it is first used: a list of a few files
  // touches one page of it, not all (it takes up to 512 KiB).
  StableArray() : blocks_(static_cast<T**>(std::calloc(kMaxBlocks, sizeof(T*)))) {
    if (blocks_ == nullptr) throw std::bad_alloc();
  }
  ~StableArray() {
    for (size_t b = 0; b < used_; ++b) delete[] blocks_[b];
    std::free(blocks_);
  }
  StableArray(const StableArray&) = delete;
  StableArray& operator=(const StableArray&) = delete;

  // Writer thread only. Throws std::bad_alloc, or std::length_error past its capacity.
  T& Append(size_t index) {
    const size_t b = index >> kBlockBits;
    if (b >= kMaxBlocks) throw std::length_error("too many entries");
    T* block = std::atomic_ref<T*>(blocks_[b]).load(std::memory_order_relaxed);
    if (block == nullptr) {
      block = new T[size_t{1} << kBlockBits];
      std::atomic_ref<T*>(blocks_[b]).store(block, std::memory_order_release);
      used_ = std::max(used_, b + 1);
    }
    return block[index & kMask];
  }

  T& operator[](size_t index) { return Block(index)[index & kMask]; }
  const T& operator[](size_t index) const { return Block(index)[index & kMask]; }

 private:
  static constexpr size_t kMask = (size_t{1} << kBlockBits) - 1;
  static constexpr size_t kMaxBlocks = size_t{1} << kTableBits;
  T* Block(size_t index) const {
    return std::atomic_ref<T*>(blocks_[index >> kBlockBits]).load(std::memory_order_acquire);
  }
  T** const blocks_;
  size_t used_ = 0;  // blocks below this may be made; writer thread only
};

// One folder's file names as its listing delivered them, packed: per name a flag byte (the
// listing said it is a regular file), two bytes of length, the bytes. Offsets stay valid.
class PackedNames {
 public:
  // Returns the name's offset. Adds the whole name or, when it throws, nothing.
  uint32_t Add(std::string_view name, bool known_regular);
  std::string_view Name(uint32_t offset) const;
  bool KnownRegular(uint32_t offset) const { return bytes_[offset] != 0; }
  // Offsets in order: the first, then Next() until it reaches end().
  uint32_t Next(uint32_t offset) const {
    return offset + 3 + static_cast<uint32_t>(Name(offset).size());
  }
  uint32_t end() const { return static_cast<uint32_t>(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  void ShrinkToFit() { bytes_.shrink_to_fit(); }

 private:
  std::string bytes_;
};

class FileList {
 public:
  // Files published so far; reading any of them is safe on any thread.
  size_t size() const { return published_.load(std::memory_order_acquire); }

  Text Path(size_t i) const;
  std::string_view Name(size_t i) const;
  bool KnownRegular(size_t i) const;

  // The writer's side, one thread. A folder's prefix (its path and a separator) and its names,
  // which must stay where they are until the list is gone. Each call adds its entry whole or,
  // when it throws (no memory), nothing.
  uint32_t AddFolder(Text prefix, const PackedNames* names);
  void AddFile(uint32_t folder, uint32_t name_offset);
  // Files added so far, published or not.
  size_t added() const { return added_; }
  // Makes every file added so far readable by other threads.
  void Publish() { published_.store(added_, std::memory_order_release); }

 private:
  struct Folder {
    Text prefix;
    const PackedNames* names = nullptr;
  };
  struct Entry {
    uint32_t folder;
    uint32_t name_offset;
  };
  StableArray<Entry, 16, 16> entries_;   // 2^32 files
  StableArray<Folder, 12, 14> folders_;  // 2^26 folders
  size_t added_ = 0;
  size_t folder_count_ = 0;
  std::atomic<size_t> published_{0};
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_WALK_FILE_LIST_H_
