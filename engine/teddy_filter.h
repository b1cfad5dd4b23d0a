// The SIMD candidate filter for small signature sets: every line contributes one anchor window
// of 1-3 bytes, and the windows are spread over 8 buckets whose nibble tables are tested on 16 or
// 32 text positions at once (the "Teddy" technique). A position passes when its window's bytes
// pass the tables of some bucket; the caller then checks the lines exactly.
//
// Tables are built once and then only read: any number of threads may scan with them.
#ifndef QUARNEL_ENGINE_TEDDY_FILTER_H_
#define QUARNEL_ENGINE_TEDDY_FILTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarnel {

// Up to this many lines the 8 buckets stay selective.
inline constexpr size_t kTeddyMaxLines = 64;
// The widest anchor window.
inline constexpr unsigned kTeddyWindow = 3;

struct TeddyTables {
  // masks[2k] by low nibble, masks[2k+1] by high nibble of window byte k: 16 bucket bytes each.
  std::array<uint8_t, 2 * kTeddyWindow * 16> masks{};
  unsigned width = kTeddyWindow;  // bytes of every anchor window, 1-3
};

// Tables for the windows: each gram holds `width` (1-3) bytes, the first in the low byte. Lines
// with similar windows share a bucket, so that each bucket's nibble sets stay small. Cannot fail.
TeddyTables BuildTeddyTables(const std::vector<uint32_t>& grams, unsigned width);

// Whether this processor (and build) runs each kernel.
bool TeddySsse3Available();
bool TeddyAvx2Available();

// Called with the first position t of a window that passed; true stops the scan.
using TeddyCandidate = bool (*)(void* context, size_t t);

// Offers every position t of data[begin, end) whose window lies inside the region and passes the
// tables, in ascending order, until candidate returns true; then returns true. Reads up to 15
// bytes past end. REQUIRES: the kernel is available (false otherwise, offering nothing).
bool TeddyScanSsse3(const TeddyTables& tables, const char* data, size_t begin, size_t end,
                    TeddyCandidate candidate, void* context);
// The same on 32 bytes a step.
bool TeddyScanAvx2(const TeddyTables& tables, const char* data, size_t begin, size_t end,
                   TeddyCandidate candidate, void* context);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_TEDDY_FILTER_H_
