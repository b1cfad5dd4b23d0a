#include "engine/match/gram_index.h"

#include <algorithm>
#include <utility>

#include "engine/base/text.h"

namespace quarnel {
namespace {

// Rough commonness of a byte in source text, to steer anchors away from the common grams.
int Commonness(char c) {
  if ((c >= 'a' && c <= 'z') || c == ' ' || c == '$' || c == '\n' || c == '\t') return 3;
  if (c == '(' || c == ')' || c == ';' || c == '_' || c == '>' || c == '-' || c == '=') return 2;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 1;
  return 0;
}

// The start of the least common window of `width` bytes in line.
size_t LeastCommonWindow(const std::string& line, size_t width) {
  size_t best = 0;
  int best_score = 1 << 30;
  for (size_t a = 0; a + width <= line.size(); ++a) {
    int score = 0;
    for (size_t k = a; k < a + width; ++k) score += Commonness(line[k]);
    if (score < best_score) {
      best_score = score;
      best = a;
    }
  }
  return best;
}

uint32_t LoadGram(const char* p, unsigned q) {
  uint32_t v = 0;
  std::memcpy(&v, p, q);
  return v;
}

// The text's bytes at p, folded, against a folded line.
bool SameFolded(const char* p, const std::string& folded) {
  for (size_t k = 0; k < folded.size(); ++k) {
    if (FoldCase(p[k]) != folded[k]) return false;
  }
  return true;
}

}  // namespace

void GramIndex::Build(std::vector<std::string> lines, unsigned max_gram, unsigned max_stride,
                      bool caseless) {
  lines_ = std::move(lines);
  caseless_ = caseless;
  if (caseless) {
    for (std::string& line : lines_) line = FoldCase(line);
  }
  size_t shortest = lines_[0].size();
  for (const std::string& line : lines_) shortest = std::min(shortest, line.size());
  q_ = static_cast<unsigned>(std::min<size_t>(shortest, max_gram));
  stride_ = static_cast<unsigned>(std::min<size_t>(shortest - q_ + 1, max_stride));
  gram_mask_ = q_ == 4 ? 0xFFFFFFFFu : (1u << (8 * q_)) - 1;
  entries_.clear();
  for (uint32_t li = 0; li < lines_.size(); ++li) {
    const size_t a = LeastCommonWindow(lines_[li], stride_ - 1 + q_);
    for (uint32_t o = 0; o < stride_; ++o) {
      entries_.push_back(
          Entry{LoadGram(lines_[li].data() + a + o, q_), li, static_cast<uint32_t>(a + o)});
    }
  }

  // About 64 filter bits per anchor keeps false alarms near 1.5%; 2^18 bits (32 KiB) at most.
  unsigned bits = 10;
  while (bits < 18 && (size_t{1} << bits) < entries_.size() * 64) ++bits;
  filter_bits_ = bits;
  filter_.assign((size_t{1} << bits) / 64, 0);
  for (const Entry& e : entries_) {
    const uint32_t h = Hash(e.gram);
    filter_[h >> 6] |= uint64_t{1} << (h & 63);
  }
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry& a, const Entry& b) { return Hash(a.gram) < Hash(b.gram); });
  bucket_start_.assign((size_t{1} << bits) + 1, 0);
  for (const Entry& e : entries_) ++bucket_start_[Hash(e.gram) + 1];
  for (size_t i = 1; i < bucket_start_.size(); ++i) bucket_start_[i] += bucket_start_[i - 1];
}

std::vector<uint32_t> GramIndex::AnchorGrams() const {
  std::vector<uint32_t> grams;
  grams.reserve(entries_.size());
  for (const Entry& e : entries_) grams.push_back(e.gram);
  return grams;
}

bool GramIndex::Verify(const char* data, size_t begin, size_t end, size_t t, uint32_t gram,
                       CharStartCache* starts) const {
  const uint32_t h = Hash(gram);
  for (uint32_t k = bucket_start_[h]; k < bucket_start_[h + 1]; ++k) {
    const Entry& e = entries_[k];
    if (e.gram != gram || t < begin + e.offset) continue;
    const size_t p = t - e.offset;
    const std::string& line = lines_[e.line];
    if (line.size() > end - p) continue;
    const bool same = caseless_ ? SameFolded(data + p, line)
                                : std::memcmp(data + p, line.data(), line.size()) == 0;
    if (same && starts->IsStart(p)) return true;
  }
  return false;
}

bool GramIndex::SampledSearch(const char* data, size_t begin, size_t end,
                              CharStartCache* starts) const {
  if (end - begin < q_) return false;
  const uint64_t* filter = filter_.data();
  const unsigned shift = 32 - filter_bits_;
  const size_t stride = stride_;
  const size_t last = end - q_;  // the last position whose gram lies inside the region
  auto passes = [filter](uint32_t h) { return (filter[h >> 6] >> (h & 63)) & 1; };
  size_t t = begin;
  // Four independent look-ups per round keep the loads in flight; a pass is rare.
  for (; t + 3 * stride <= last; t += 4 * stride) {
    const uint32_t g0 = GramAt(data + t);
    const uint32_t g1 = GramAt(data + t + stride);
    const uint32_t g2 = GramAt(data + t + 2 * stride);
    const uint32_t g3 = GramAt(data + t + 3 * stride);
    const uint64_t f0 = passes((g0 * kHashMultiplier) >> shift);
    const uint64_t f1 = passes((g1 * kHashMultiplier) >> shift);
    const uint64_t f2 = passes((g2 * kHashMultiplier) >> shift);
    const uint64_t f3 = passes((g3 * kHashMultiplier) >> shift);
    if ((f0 | f1 | f2 | f3) == 0) continue;
    if (f0 && Verify(data, begin, end, t, g0, starts)) return true;
    if (f1 && Verify(data, begin, end, t + stride, g1, starts)) return true;
    if (f2 && Verify(data, begin, end, t + 2 * stride, g2, starts)) return true;
    if (f3 && Verify(data, begin, end, t + 3 * stride, g3, starts)) return true;
  }
  for (; t <= last; t += stride) {
    const uint32_t g = GramAt(data + t);
    if (passes((g * kHashMultiplier) >> shift) && Verify(data, begin, end, t, g, starts)) {
      return true;
    }
  }
  return false;
}

}  // namespace quarnel
