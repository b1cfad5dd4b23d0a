// Anchors of a set of signature lines and the exact look-up behind every candidate filter of
// the matcher but Vectorscan's: each line registers short grams (1-4 bytes) at chosen offsets,
// and a text position whose gram is registered is checked against just the lines that anchor it.
// The index also carries a bit per hashed gram, the sampled filter that needs no SIMD.
//
// Built once and then only read: any number of threads may share it.
#ifndef QUARNEL_ENGINE_MATCH_GRAM_INDEX_H_
#define QUARNEL_ENGINE_MATCH_GRAM_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/char_starts.h"

namespace quarnel {

class GramIndex {
 public:
  // Anchors the lines (sorted, no duplicates, none empty): gram length q = min(shortest line,
  // max_gram) and `stride` = min(shortest - q + 1, max_stride) consecutive grams per line, taken
  // where the line's bytes are least common in source text. Any stride consecutive text positions
  // include one sampled position, so sampling every stride bytes meets each occurrence of a line
  // at one of its anchors; stride 1 is for filters that look at every position. Replaces what was
  // built before. Throws std::bad_alloc only when its tables cannot grow.
  // caseless: ASCII letters match either case (lines and grams are kept folded, see FoldCase).
  // REQUIRES: 1 <= max_gram <= 4, max_stride >= 1, lines non-empty.
  void Build(std::vector<std::string> lines, unsigned max_gram, unsigned max_stride,
             bool caseless = false);

  unsigned gram_length() const { return q_; }
  bool caseless() const { return caseless_; }
  // The anchor grams, one per anchor, the first byte in the low byte.
  std::vector<uint32_t> AnchorGrams() const;

  // The q bytes at p, read as one 32-bit load: the caller keeps 3 bytes past them readable.
  uint32_t GramAt(const char* p) const {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    v &= gram_mask_;  // the engine targets little-endian machines; grams are built so
    return caseless_ ? FoldGram(v) : v;
  }

  // FoldCase on each of the 4 bytes at once: a byte 0x41-0x5A gains 0x20, no other changes.
  static uint32_t FoldGram(uint32_t v) {
    const uint32_t low7 = v & 0x7F7F7F7Fu;
    const uint32_t above_z = low7 + 0x25252525u;  // top bit: the low 7 bits exceed 'Z'
    const uint32_t from_a = low7 + 0x3F3F3F3Fu;   // top bit: they are at least 'A'
    const uint32_t capital = (from_a & ~above_z & ~v) & 0x80808080u;
    return v | (capital >> 2);
  }

  // True when a line anchored by gram at text position t lies wholly inside data[begin, end) and
  // starts at a character start. Out of line on purpose: inlined into a SIMD kernel it would
  // take the registers of the kernel's loop.
  bool Verify(const char* data, size_t begin, size_t end, size_t t, uint32_t gram,
              CharStartCache* starts) const;

  // The sampled filter: tests the gram at every stride'th position of data[begin, end) against
  // the hashed bits and verifies the rare passes. True when a line lies wholly inside the region
  // at a character start. Reads up to 3 bytes past end.
  bool SampledSearch(const char* data, size_t begin, size_t end, CharStartCache* starts) const;

 private:
  struct Entry {
    uint32_t gram;    // the q bytes at the anchor
    uint32_t line;    // index into lines_
    uint32_t offset;  // anchor position inside the line
  };

  static constexpr uint32_t kHashMultiplier = 0x9E3779B1u;
  uint32_t Hash(uint32_t gram) const { return (gram * kHashMultiplier) >> (32 - filter_bits_); }

  std::vector<std::string> lines_;
  bool caseless_ = false;
  unsigned q_ = 1;
  unsigned stride_ = 1;
  uint32_t gram_mask_ = 0xFF;
  // Entries sorted by hashed gram; bucket_start_ indexes them for the exact look-up.
  std::vector<Entry> entries_;
  std::vector<uint32_t> bucket_start_;
  // A bit per hashed gram: the sampled filter's cheap first test.
  std::vector<uint64_t> filter_;
  unsigned filter_bits_ = 10;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_MATCH_GRAM_INDEX_H_
