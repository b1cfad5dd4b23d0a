// The SIMD candidate filter for small signature sets: every line contributes one anchor window
// of 1-3 bytes, and the windows are spread over 8 buckets whose nibble tables are tested on 16 or
// 32 text positions at once (the "Teddy" technique). A position passes when its window's bytes
// pass the tables of some bucket; the gram index (gram_index.h) then checks the lines exactly.
//
// Tables are built once and then only read: any number of threads may scan with them.
#ifndef QUARNEL_ENGINE_MATCH_TEDDY_FILTER_H_
#define QUARNEL_ENGINE_MATCH_TEDDY_FILTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/char_starts.h"
#include "engine/match/gram_index.h"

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
// with similar windows share a bucket, so that each bucket's nibble sets stay small. caseless: the
// grams are folded (FoldCase) and a small letter's byte passes in either case. Cannot fail.
TeddyTables BuildTeddyTables(const std::vector<uint32_t>& grams, unsigned width,
                             bool caseless = false);

// Whether this processor (and build) runs each kernel.
bool TeddySsse3Available();
bool TeddyAvx2Available();

// True when a line of index lies wholly inside data[begin, end) at a character start. Every
// position whose window lies inside the region and passes the tables goes, in ascending order,
// to index.Verify (index anchored the windows the tables were built from, one per line). Reads up
// to 15 bytes past end. REQUIRES: the kernel is available (false otherwise).
bool TeddyScanSsse3(const TeddyTables& tables, const GramIndex& index, const char* data,
                    size_t begin, size_t end, CharStartCache* starts);
// The same on 32 bytes a step.
bool TeddyScanAvx2(const TeddyTables& tables, const GramIndex& index, const char* data,
                   size_t begin, size_t end, CharStartCache* starts);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_MATCH_TEDDY_FILTER_H_
