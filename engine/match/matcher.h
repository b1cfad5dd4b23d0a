// The fast signature test: does a file text hold any line of a signature text at a character
// start? It answers exactly as PlainHasSignature (the reference) does, trying every line of
// SplitText(signature_text, "\r\n") with FindInText, but builds its tables once per signature
// text; MatchStream (match_stream.h) feeds it a file in bounded chunks.
//
// A cheap filter finds candidate positions and an exact check confirms them. The filter, by
// signature set and processor: the SIMD nibble tables (teddy_filter.h) for up to 64 lines,
// Vectorscan's literal matcher (literal_prefilter.h) above that, and the sampled gram filter
// (gram_index.h) where neither runs.
//
// SignatureMatcher is built once and then only read: any number of threads may share it.
#ifndef QUARNEL_ENGINE_MATCH_MATCHER_H_
#define QUARNEL_ENGINE_MATCH_MATCHER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/base/text.h"
#include "engine/match/gram_index.h"
#include "engine/match/search_result.h"
#include "engine/match/teddy_filter.h"

namespace quarnel {

class LiteralPrefilter;
class PatternSet;

// Which filter finds the candidates. kNone: the set needs none (no line, or an empty line).
// kPatterns: regular expressions are in the set, and Vectorscan's streaming search (pattern_set.h)
// finds the literal lines with them.
enum class MatcherFilter {
  kAuto,
  kNone,
  kTeddySsse3,
  kTeddyAvx2,
  kVectorscan,
  kSampled,
  kPatterns
};

struct MatcherOptions {
  // kAuto chooses by signature set and processor. Tests name one to check it against the plain
  // search; one that this processor or build lacks falls back to kAuto's choice.
  MatcherFilter filter = MatcherFilter::kAuto;
  // The thorough search: a line counts at every byte offset of the whole file, zero bytes
  // included, as a plain byte search finds it (the exact rules hide a line after a zero byte or
  // inside a two-byte character).
  bool every_offset = false;
  // For tests: when set, every Search adds the bytes its character-start checks walked back over
  // (CharStartCache::walked). Searches on more than one thread must not share one.
  uint64_t* walked_back = nullptr;
  // ASCII letters match either case (FoldCase); bytes 0x80-0xFF still compare exactly.
  bool ignore_case = false;
};

class SignatureMatcher {
 public:
  // Splits signature_text at "\r\n" as SplitText does and prepares the search. Does not fail:
  // when Vectorscan cannot be had it uses its own filter. Growing its tables may throw
  // std::bad_alloc; the scan job builds matchers on its own thread, not in workers.
  explicit SignatureMatcher(std::string_view signature_text, const MatcherOptions& options = {});
  // The same for a list of lines taken as they are, whatever bytes they hold ("\r\n" included).
  explicit SignatureMatcher(TextList lines, const MatcherOptions& options = {});
  // Literal lines and regular expressions searched together (filter kPatterns unless a line is
  // empty). A pattern counts where its leftmost match starts at a character start. When the set
  // cannot be compiled (no Vectorscan; callers check the patterns first) every search fails.
  // built: the set compiled already (quarnel-scan compiles it once to check it), used when
  // PatternSet::BuiltFor says it is the one this matcher would compile; otherwise ignored.
  SignatureMatcher(TextList lines, const TextList& patterns, const MatcherOptions& options,
                   std::shared_ptr<const PatternSet> built = nullptr);
  ~SignatureMatcher();

  SignatureMatcher(const SignatureMatcher&) = delete;
  SignatureMatcher& operator=(const SignatureMatcher&) = delete;

  // No line at all: no text is ever a hit.
  bool never_matches() const { return never_; }
  // An empty line: every non-empty text is a hit.
  bool matches_any_text() const { return any_text_; }
  // Bytes of the longest line; a chunked search carries this many minus one across chunk ends.
  size_t longest() const { return longest_; }
  // The filter in use; never kAuto.
  MatcherFilter filter() const { return filter_; }
  // The thorough search: zero bytes do not end the text, and every offset is a start.
  bool every_offset() const { return every_offset_; }
  bool ignore_case() const { return ignore_case_; }
  // The compiled literal lines and patterns (ids in list order); null unless filter() is
  // kPatterns. MatchStream searches a file with it as one stream.
  const PatternSet* pattern_set() const { return patterns_.get(); }

  // Searches data[begin, end) for a line that lies wholly inside it and starts at a character
  // start. carry_odd says whether the run of bytes 0x80-0xFF ending just before begin, which may
  // reach back before data, has odd length. data must stay readable up to end + kSlack.
  // kNoMemory when Vectorscan's per-thread scratch space cannot be had. Any thread.
  SearchResult Search(const char* data, size_t begin, size_t end, bool carry_odd) const;

  // Readable bytes a Search needs past its end.
  static constexpr size_t kSlack = 16;

 private:
  // The literal lines' filters and tables (not for kPatterns).
  void Prepare(TextList lines, MatcherFilter filter);
  SearchResult SearchRegion(const char* data, size_t begin, size_t end,
                            CharStartCache* starts) const;
  // One region as a whole text of its own, through the compiled patterns.
  SearchResult SearchPatterns(const char* data, size_t begin, size_t end,
                              CharStartCache* starts) const;

  bool never_ = true;
  bool any_text_ = false;
  size_t longest_ = 0;
  size_t shortest_ = 0;
  MatcherFilter filter_ = MatcherFilter::kNone;
  uint64_t* walked_back_ = nullptr;
  bool every_offset_ = false;
  bool ignore_case_ = false;
  std::shared_ptr<const PatternSet> patterns_;
  // The exact check behind the SIMD and sampled filters (empty with Vectorscan).
  GramIndex index_;
  TeddyTables teddy_;
  // Vectorscan's literal matcher; null unless filter_ is kVectorscan.
  std::unique_ptr<LiteralPrefilter> literals_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_MATCH_MATCHER_H_
