/*
 * Builds one search per signature set that tells whether a text region holds a signature line at a
 * character start, then runs it. The constructors sort the set into three cases: no line, an empty
 * line, or real work. Real work goes to Prepare's candidate filter, or to a compiled PatternSet
 * when regular expressions are present. Search answers the trivial cases itself and builds a
 * CharStartCache for the region. SearchRegion or SearchPatterns then asks that cache whether each
 * candidate position begins a character.
 */
#include "engine/match/matcher.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/text.h"
#include "engine/match/literal_prefilter.h"
#include "engine/match/pattern_set.h"

namespace quarnel {
namespace {

// Sampling further apart needs more anchors per line, which fills the filter: 4 balances both.
constexpr unsigned kMaxStride = 4;
// Anchor grams of the sampled filter: at most 4 bytes, one 32-bit load.
constexpr unsigned kMaxGram = 4;

}  // namespace

SignatureMatcher::SignatureMatcher(std::string_view signature_text, const MatcherOptions& options)
    : SignatureMatcher(SplitText(signature_text, kLineBreak), options) {}

SignatureMatcher::SignatureMatcher(TextList lines, const TextList& patterns,
                                   const MatcherOptions& options,
                                   std::shared_ptr<const PatternSet> built)
    : walked_back_(options.walked_back),
      every_offset_(options.every_offset),
      ignore_case_(options.ignore_case) {
  never_ = lines.empty() && patterns.empty();
  for (const Text& line : lines) {
    if (line.empty()) any_text_ = true;
  }
  // An empty line makes the set match any non-empty text, so even with patterns the literal path
  // is taken: Prepare returns at once and Search answers kFound.
  if (patterns.empty() || any_text_) {
    Prepare(std::move(lines), options.filter);
    return;
  }
  // Ids follow the list order: the lines as given, then the patterns.
  filter_ = MatcherFilter::kPatterns;
  // A set compiled elsewhere is shared only when BuiltFor confirms the same lines, patterns, case
  // and offset rule, so its ids follow this list order.
  if (built && built->BuiltFor(lines, patterns, ignore_case_, every_offset_)) {
    patterns_ = std::move(built);
    return;
  }
  std::string error;
  // The reason in error is not kept; a null set makes every SearchPatterns return kNoMemory.
  patterns_ = PatternSet::Create(lines, patterns, ignore_case_, &error, every_offset_);
}

SignatureMatcher::SignatureMatcher(TextList lines, const MatcherOptions& options)
    : SignatureMatcher(std::move(lines), TextList(), options) {}

void SignatureMatcher::Prepare(TextList lines, MatcherFilter filter) {
  // An empty line is found in every non-empty text and in no empty one, and so is the set of
  // lines as a whole: nothing else to prepare.
  if (never_ || any_text_) return;
  // Folded once here, the lines meet folded grams and compare folded (gram_index.h).
  if (ignore_case_) {
    for (Text& line : lines) line = FoldCase(line);
  }

  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  // lines is non-empty here, since never_ is false and patterns were empty, so lines[0] exists.
  shortest_ = lines[0].size();
  for (const std::string& line : lines) {
    shortest_ = std::min(shortest_, line.size());
    longest_ = std::max(longest_, line.size());
  }

  // A filter that cannot run here, or one that is no literal filter, is replaced by the automatic
  // choice.
  if ((filter == MatcherFilter::kTeddySsse3 && !TeddySsse3Available()) ||
      (filter == MatcherFilter::kTeddyAvx2 && !TeddyAvx2Available()) ||
      filter == MatcherFilter::kNone || filter == MatcherFilter::kPatterns) {
    filter = MatcherFilter::kAuto;
  }
  if (filter == MatcherFilter::kAuto) {
    // Example: 10 lines on an AVX2 machine give kTeddyAvx2; above kTeddyMaxLines lines
    // Vectorscan's literal matcher is tried, and the sampled gram filter takes over when it cannot
    // be created.
    if (TeddySsse3Available() && lines.size() <= kTeddyMaxLines) {
      filter = TeddyAvx2Available() ? MatcherFilter::kTeddyAvx2 : MatcherFilter::kTeddySsse3;
    } else {
      filter = MatcherFilter::kVectorscan;
    }
  }
  if (filter == MatcherFilter::kVectorscan) {
    literals_ = LiteralPrefilter::Create(lines, ignore_case_);
    if (!literals_) filter = MatcherFilter::kSampled;
  }
  filter_ = filter;
  if (filter == MatcherFilter::kSampled) {
    // With kVectorscan no index is built; the sampled filter keeps anchors of up to kMaxGram bytes
    // spaced by up to kMaxStride.
    index_.Build(std::move(lines), kMaxGram, kMaxStride, ignore_case_);
  } else if (filter != MatcherFilter::kVectorscan) {
    // The SIMD filters look at every position: one anchor window per line suffices.
    index_.Build(std::move(lines), kTeddyWindow, 1, ignore_case_);
    teddy_ = BuildTeddyTables(index_.AnchorGrams(), index_.gram_length(), ignore_case_);
  }
}

SignatureMatcher::~SignatureMatcher() = default;

SearchResult SignatureMatcher::Search(const char* data, size_t begin, size_t end,
                                      bool carry_odd) const {
  // An empty region never matches, even for an empty line. A region shorter than the shortest line
  // cannot hold one, but shortest_ stays 0 for kPatterns, so that test never cuts a pattern
  // search.
  if (never_ || end <= begin) return SearchResult::kNotFound;
  if (any_text_) return SearchResult::kFound;
  if (end - begin < shortest_) return SearchResult::kNotFound;
  CharStartCache starts(data, begin, carry_odd, every_offset_);
  if (filter_ == MatcherFilter::kPatterns) return SearchPatterns(data, begin, end, &starts);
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
    // Search returns before reaching here whenever filter_ was left kNone, and the literal path
    // never stores kAuto or kPatterns.
    case MatcherFilter::kAuto:
    case MatcherFilter::kNone:
    case MatcherFilter::kPatterns:
      break;
  }
  return SearchResult::kNotFound;
}

SearchResult SignatureMatcher::SearchPatterns(const char* data, size_t begin, size_t end,
                                              CharStartCache* starts) const {
  if (!patterns_) return SearchResult::kNoMemory;
  PatternScan scan;
  // A fresh PatternScan per call keeps the shared matcher read-only; failing to get scratch or a
  // stream gives kNoMemory.
  if (!scan.Open(*patterns_)) return SearchResult::kNoMemory;
  struct Region {
    size_t begin;
    CharStartCache* starts;
  } region{begin, starts};
  // Vectorscan reports starts relative to data + begin, so adding begin gives the cache's offsets;
  // kCounted marks a match whose start needs no check.
  auto accept = [](void* context, unsigned, uint64_t start) {
    auto* r = static_cast<Region*>(context);
    return start == PatternScan::kCounted ||
           r->starts->IsStart(r->begin + static_cast<size_t>(start));
  };
  const SearchResult fed = scan.Feed(data + begin, end - begin, accept, &region);
  if (fed != SearchResult::kNotFound) return fed;
  // Feed stops at the first accepted match or a failure; matches reported only at the stream's end
  // come from Close.
  return scan.Close(accept, &region);
}

}  // namespace quarnel
