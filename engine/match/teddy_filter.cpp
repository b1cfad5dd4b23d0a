#include "engine/match/teddy_filter.h"

#include <algorithm>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUARNEL_HAVE_X86_SIMD 1
#endif

namespace quarnel {
namespace {

// The gram's bytes in text order, first byte most significant: sorting by it groups windows by
// their first bytes.
uint32_t TextOrderKey(uint32_t gram, unsigned width) {
  uint32_t key = 0;
  for (unsigned k = 0; k < width; ++k) key = (key << 8) | ((gram >> (8 * k)) & 0xFF);
  return key;
}

}  // namespace

TeddyTables BuildTeddyTables(const std::vector<uint32_t>& grams, unsigned width, bool caseless) {
  TeddyTables tables;
  tables.width = width;
  std::vector<uint32_t> sorted = grams;
  std::sort(sorted.begin(), sorted.end(), [width](uint32_t a, uint32_t b) {
    return TextOrderKey(a, width) < TextOrderKey(b, width);
  });
  // A window shorter than kTeddyWindow bytes sits at the end; the bytes in front pass anything.
  const unsigned pad = kTeddyWindow - width;
  std::fill(tables.masks.begin(), tables.masks.begin() + 2 * pad * 16, uint8_t{0xFF});
  for (size_t rank = 0; rank < sorted.size(); ++rank) {
    const auto bit = static_cast<uint8_t>(1u << (rank * 8 / sorted.size()));
    for (unsigned k = 0; k < width; ++k) {
      const unsigned byte = (sorted[rank] >> (8 * k)) & 0xFF;
      // The capital differs from the small letter in the high nibble alone.
      const bool letter = caseless && byte >= 'a' && byte <= 'z';
      tables.masks[(2 * (pad + k)) * 16 + (byte & 15)] |= bit;
      tables.masks[(2 * (pad + k) + 1) * 16 + (byte >> 4)] |= bit;
      if (letter) tables.masks[(2 * (pad + k) + 1) * 16 + ((byte - 0x20) >> 4)] |= bit;
    }
  }
  return tables;
}

#ifdef QUARNEL_HAVE_X86_SIMD

namespace {

// The bucket bits of the windows that end in each lane of the 16 bytes at p; prev0 and prev1
// hold the masks of window bytes 0 and 1 of the block before and are updated.
__attribute__((target("ssse3"), always_inline)) inline unsigned Block16(const char* p, __m128i lo0,
                                                                        __m128i hi0, __m128i lo1,
                                                                        __m128i hi1, __m128i lo2,
                                                                        __m128i hi2, __m128i* prev0,
                                                                        __m128i* prev1) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i low = _mm_and_si128(v, nibble);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
  const __m128i m0 = _mm_and_si128(_mm_shuffle_epi8(lo0, low), _mm_shuffle_epi8(hi0, high));
  const __m128i m1 = _mm_and_si128(_mm_shuffle_epi8(lo1, low), _mm_shuffle_epi8(hi1, high));
  const __m128i m2 = _mm_and_si128(_mm_shuffle_epi8(lo2, low), _mm_shuffle_epi8(hi2, high));
  // Lane j: window byte 2 at j, byte 1 at j-1, byte 0 at j-2.
  const __m128i all = _mm_and_si128(
      m2, _mm_and_si128(_mm_alignr_epi8(m1, *prev1, 15), _mm_alignr_epi8(m0, *prev0, 14)));
  *prev0 = m0;
  *prev1 = m1;
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128()))) &
         0xFFFF;
}

// Block16 on 32 bytes. The byte shifts cross the middle of the register through a permute that
// puts the previous block's upper half under this block's lower half.
__attribute__((target("avx2"), always_inline)) inline uint32_t Block32(const char* p, __m256i lo0,
                                                                       __m256i hi0, __m256i lo1,
                                                                       __m256i hi1, __m256i lo2,
                                                                       __m256i hi2, __m256i* prev0,
                                                                       __m256i* prev1) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i low = _mm256_and_si256(v, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  const __m256i m0 =
      _mm256_and_si256(_mm256_shuffle_epi8(lo0, low), _mm256_shuffle_epi8(hi0, high));
  const __m256i m1 =
      _mm256_and_si256(_mm256_shuffle_epi8(lo1, low), _mm256_shuffle_epi8(hi1, high));
  const __m256i m2 =
      _mm256_and_si256(_mm256_shuffle_epi8(lo2, low), _mm256_shuffle_epi8(hi2, high));
  const __m256i back0 = _mm256_permute2x128_si256(*prev0, m0, 0x21);
  const __m256i back1 = _mm256_permute2x128_si256(*prev1, m1, 0x21);
  const __m256i all = _mm256_and_si256(
      m2, _mm256_and_si256(_mm256_alignr_epi8(m1, back1, 15), _mm256_alignr_epi8(m0, back0, 14)));
  *prev0 = m0;
  *prev1 = m1;
  return ~static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(all, _mm256_setzero_si256())));
}

// Checks the windows ending in the lanes set in bits of the block at x (back: window width - 1)
// against the index; true when a line is confirmed. Inlined into the kernels, all by value: a
// call per candidate, or a struct in memory, costs the loop registers.
__attribute__((always_inline)) inline bool Confirm(const GramIndex& index, const char* data,
                                                   size_t begin, size_t end, CharStartCache* starts,
                                                   size_t back, uint32_t bits, size_t x) {
  while (bits != 0) {
    const unsigned j = static_cast<unsigned>(__builtin_ctz(bits));
    bits &= bits - 1;
    const size_t t = x + j - back;
    if (index.Verify(data, begin, end, t, index.GramAt(data + t), starts)) return true;
  }
  return false;
}

__attribute__((target("ssse3"), always_inline)) inline __m128i Table16(const TeddyTables& tables,
                                                                       unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.masks.data() + i * 16));
}

// One table in both halves of a register.
__attribute__((target("avx2"), always_inline)) inline __m256i Table32(const TeddyTables& tables,
                                                                      unsigned i) {
  return _mm256_broadcastsi128_si256(Table16(tables, i));
}

// The 16-byte blocks from x to end, continuing from the masks of the block before.
__attribute__((target("ssse3"), always_inline)) inline bool Tail16(
    const TeddyTables& tables, const GramIndex& index, const char* data, size_t begin, size_t end,
    CharStartCache* starts, size_t x, __m128i prev0, __m128i prev1) {
  const __m128i lo0 = Table16(tables, 0), hi0 = Table16(tables, 1);
  const __m128i lo1 = Table16(tables, 2), hi1 = Table16(tables, 3);
  const __m128i lo2 = Table16(tables, 4), hi2 = Table16(tables, 5);
  const size_t back = tables.width - 1;
  for (; x < end; x += 16) {
    unsigned bits = Block16(data + x, lo0, hi0, lo1, hi1, lo2, hi2, &prev0, &prev1);
    if (end - x < 16) bits &= (1u << (end - x)) - 1;
    if (__builtin_expect(bits != 0, 0) && Confirm(index, data, begin, end, starts, back, bits, x)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool TeddySsse3Available() { return __builtin_cpu_supports("ssse3"); }
bool TeddyAvx2Available() { return __builtin_cpu_supports("avx2"); }

// Always works on 3-byte windows: a shorter window's tables pass every byte in front of it. The
// masks of the previous block carry over, so that windows across a block edge are seen.
__attribute__((target("ssse3"))) bool TeddyScanSsse3(const TeddyTables& tables,
                                                     const GramIndex& index, const char* data,
                                                     size_t begin, size_t end,
                                                     CharStartCache* starts) {
  const __m128i lo0 = Table16(tables, 0), hi0 = Table16(tables, 1);
  const __m128i lo1 = Table16(tables, 2), hi1 = Table16(tables, 3);
  const __m128i lo2 = Table16(tables, 4), hi2 = Table16(tables, 5);
  // Before begin no window may start: masks of real window bytes are empty there.
  __m128i prev0 = tables.width < 3 ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  __m128i prev1 = tables.width < 2 ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  const size_t back = tables.width - 1;
  size_t x = begin;
  // Two blocks a round: candidates are rare, so one test covers 32 lanes.
  for (; x + 32 <= end; x += 32) {
    const unsigned first = Block16(data + x, lo0, hi0, lo1, hi1, lo2, hi2, &prev0, &prev1);
    const unsigned second = Block16(data + x + 16, lo0, hi0, lo1, hi1, lo2, hi2, &prev0, &prev1);
    if (__builtin_expect((first | second) == 0, 1)) continue;
    if (Confirm(index, data, begin, end, starts, back, first | (second << 16), x)) return true;
  }
  return Tail16(tables, index, data, begin, end, starts, x, prev0, prev1);
}

__attribute__((target("avx2"))) bool TeddyScanAvx2(const TeddyTables& tables,
                                                   const GramIndex& index, const char* data,
                                                   size_t begin, size_t end,
                                                   CharStartCache* starts) {
  const __m256i lo0 = Table32(tables, 0), hi0 = Table32(tables, 1);
  const __m256i lo1 = Table32(tables, 2), hi1 = Table32(tables, 3);
  const __m256i lo2 = Table32(tables, 4), hi2 = Table32(tables, 5);
  __m256i prev0 = tables.width < 3 ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
  __m256i prev1 = tables.width < 2 ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
  const size_t back = tables.width - 1;
  size_t x = begin;
  for (; x + 32 <= end; x += 32) {
    const uint32_t bits = Block32(data + x, lo0, hi0, lo1, hi1, lo2, hi2, &prev0, &prev1);
    if (__builtin_expect(bits != 0, 0) && Confirm(index, data, begin, end, starts, back, bits, x)) {
      return true;
    }
  }
  // The last bytes go 16 at a time, carrying the upper halves of the last 32-byte masks.
  return Tail16(tables, index, data, begin, end, starts, x, _mm256_extracti128_si256(prev0, 1),
                _mm256_extracti128_si256(prev1, 1));
}

#else

bool TeddySsse3Available() { return false; }
bool TeddyAvx2Available() { return false; }

bool TeddyScanSsse3(const TeddyTables&, const GramIndex&, const char*, size_t, size_t,
                    CharStartCache*) {
  return false;
}

bool TeddyScanAvx2(const TeddyTables&, const GramIndex&, const char*, size_t, size_t,
                   CharStartCache*) {
  return false;
}

#endif

}  // namespace quarnel
