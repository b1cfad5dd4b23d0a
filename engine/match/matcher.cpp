#include "engine/match/matcher.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/text.h"
#include "engine/match/literal_prefilter.h"

namespace quarnel {
namespace {

// Sampling further apart needs more anchors per line, which fills the filter: 4 balances both.
constexpr unsigned kMaxStride = 4;
// Anchor grams of the sampled filter: at most 4 bytes, one 32-bit load.
constexpr unsigned kMaxGram = 4;

}  // namespace

SignatureMatcher::SignatureMatcher(std::string_view signature_text, const MatcherOptions& options)
    : SignatureMatcher(SplitText(signature_text, kLineBreak), options) {}

SignatureMatcher::SignatureMatcher(TextList lines, const MatcherOptions& options)
    : walked_back_(options.walked_back), every_offset_(options.every_offset) {
  never_ = lines.empty();
  for (const Text& line : lines) {
    if (line.empty()) any_text_ = true;
  }
  // An empty line is found in every non-empty text and in no empty one, and so is the set of
  // lines as a whole: nothing else to prepare.
  if (never_ || any_text_) return;

  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  shortest_ = lines[0].size();
  for (const std::string& line : lines) {
    shortest_ = std::min(shortest_, line.size());
    longest_ = std::max(longest_, line.size());
  }

  MatcherFilter filter = options.filter;
  if ((filter == MatcherFilter::kTeddySsse3 && !TeddySsse3Available()) ||
      (filter == MatcherFilter::kTeddyAvx2 && !TeddyAvx2Available()) ||
      filter == MatcherFilter::kNone) {
    filter = MatcherFilter::kAuto;
  }
  if (filter == MatcherFilter::kAuto) {
    if (TeddySsse3Available() && lines.size() <= kTeddyMaxLines) {
      filter = TeddyAvx2Available() ? MatcherFilter::kTeddyAvx2 : MatcherFilter::kTeddySsse3;
    } else {
      filter = MatcherFilter::kVectorscan;
    }
  }
  if (filter == MatcherFilter::kVectorscan) {
    literals_ = LiteralPrefilter::Create(lines);
    if (!literals_) filter = MatcherFilter::kSampled;
  }
  filter_ = filter;
  if (filter == MatcherFilter::kSampled) {
    index_.Build(std::move(lines), kMaxGram, kMaxStride);
  } else if (filter != MatcherFilter::kVectorscan) {
    // The SIMD filters look at every position: one anchor window per line suffices.
    index_.Build(std::move(lines), kTeddyWindow, 1);
    teddy_ = BuildTeddyTables(index_.AnchorGrams(), index_.gram_length());
  }
}

SignatureMatcher::~SignatureMatcher() = default;

SearchResult SignatureMatcher::Search(const char* data, size_t begin, size_t end,
                                      bool carry_odd) const {
  if (never_ || end <= begin) return SearchResult::kNotFound;
  if (any_text_) return SearchResult::kFound;
  if (end - begin < shortest_) return SearchResult::kNotFound;
  CharStartCache starts(data, begin, carry_odd, every_offset_);
  const SearchResult result = SearchRegion(data, begin, end, &starts);
  if (walked_back_ != nullptr) *walked_back_ += starts.walked();
  return result;
}

SearchResult SignatureMatcher::SearchRegion(const char* data, size_t begin, size_t end,
                                            CharStartCache* starts) const {
  auto found = [](bool hit) { return hit ? SearchResult::kFound : SearchResult::kNotFound; };
  switch (filter_) {
    case MatcherFilter::kTeddyAvx2:
      return found(TeddyScanAvx2(teddy_, index_, data, begin, end, starts));
    case MatcherFilter::kTeddySsse3:
      return found(TeddyScanSsse3(teddy_, index_, data, begin, end, starts));
    case MatcherFilter::kVectorscan:
      return literals_->Find(data, begin, end, [starts](size_t p) { return starts->IsStart(p); });
    case MatcherFilter::kSampled:
      return found(index_.SampledSearch(data, begin, end, starts));
    case MatcherFilter::kAuto:
    case MatcherFilter::kNone:
      break;
  }
  return SearchResult::kNotFound;
}

}  // namespace quarnel
