// The regular-expression library under the rules, behind the little that a rule set asks of it:
// which patterns of a list match a text, where one pattern's first match is, and a compiled list
// kept as bytes. Vectorscan serves it (pattern_engine_vectorscan.cpp); a build without Vectorscan
// (the Windows edition) has Boost.Regex (pattern_engine_boost.cpp), which keeps no compiled form,
// or where neither is found pattern_engine_none.cpp, where rules cannot be used.
//
// Patterns are PCRE's syntax as Vectorscan takes it, case-sensitive unless they say (?i); "." does
// not match a line break; "^" and "$" are the text's start and end; a pattern that can match the
// empty text is refused.
#ifndef QUARNEL_ENGINE_DETECT_PATTERN_ENGINE_H_
#define QUARNEL_ENGINE_DETECT_PATTERN_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

struct PatternEntry {
  std::string expression;
  // Reported for a match. Several patterns may share one: each id is reported once per text.
  unsigned id = 0;
  // ASCII letters match either case, as "(?i)" before the whole expression.
  bool caseless = false;
};

// A match: text[start, end).
struct MatchSpan {
  uint64_t start = 0;
  uint64_t end = 0;
};

// One thread's working memory for searches: reused from text to text, any finder. One thread at a
// time.
class PatternScratch {
 public:
  PatternScratch();
  ~PatternScratch();
  PatternScratch(const PatternScratch&) = delete;
  PatternScratch& operator=(const PatternScratch&) = delete;

  struct State;  // the library's
  std::unique_ptr<State> state;
};

// A compiled list of patterns. Built once, then only read: threads may share it.
class PatternFinder {
 public:
  virtual ~PatternFinder() = default;

  // Called once for each id with a match in the text, with where its first match ends (the least
  // end of the matches found); returns true to end the search.
  using Found = bool (*)(void* context, unsigned id, uint64_t end);

  // Searches text. False when the search could not be done (no memory for the scratch).
  virtual bool Find(std::string_view text, PatternScratch* scratch, Found found,
                    void* context) const = 0;

  // The match of entries[index] that ends first in text, at its leftmost start, and from there to
  // its longest end (a little way at most); false when there is none. Slow: for a text already
  // known to hold one, whose match is to be shown. Any thread.
  virtual bool Locate(size_t index, std::string_view text, MatchSpan* span) const = 0;

  // The compiled form as bytes, for RestorePatterns; empty where the library has none.
  virtual std::string Save() const = 0;

  // What Locate needs, compiled for every pattern now: it can take a second a pattern, which a
  // scan that shows one match should not pay. SaveLocators gives every one made so far as bytes,
  // for KeepLocators of a finder restored from the same Save; false when they do not fit. Where
  // the library keeps no compiled form, nothing is made or kept.
  virtual void MakeLocators() const {}
  virtual std::string SaveLocators() const { return std::string(); }
  // Before the first Locate; saved must outlive the finder.
  virtual bool KeepLocators(std::string_view /*saved*/) { return true; }
};

// Compiled forms are kept as pieces, each led by its size (8 bytes, least significant first).
inline void PutSized(std::string* out, std::string_view piece) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((piece.size() >> (8 * i)) & 0xff));
  out->append(piece);
}

// The size that leads the next piece of in; false when in is too short to hold it.
inline bool PeekSize(std::string_view in, uint64_t* n) {
  if (in.size() < 8) return false;
  *n = 0;
  for (int i = 7; i >= 0; --i) *n = (*n << 8) | static_cast<unsigned char>(in[i]);
  return true;
}

// Takes the next piece off *in; false when *in is too short for it.
inline bool TakeSized(std::string_view* in, std::string_view* piece) {
  uint64_t n = 0;
  if (!PeekSize(*in, &n)) return false;
  in->remove_prefix(8);
  if (n > in->size()) return false;
  *piece = in->substr(0, n);
  in->remove_prefix(n);
  return true;
}

// Whether rules can be searched in this build and on this processor; *why says why not.
bool PatternEngineAvailable(std::string* why);

// What a saved compiled form depends on beside its patterns: the library and its version, and
// the processor features it was compiled for. Saved forms are used only under the same stamp.
std::string PatternEngineStamp();

// Compiles entries. Null when they cannot be: *error says why, and *refused is the index of the
// entry at fault, or entries.size() when none alone is.
std::unique_ptr<PatternFinder> CompilePatterns(const std::vector<PatternEntry>& entries,
                                               std::string* error, size_t* refused);

// A finder from what Save gave for exactly these entries under this PatternEngineStamp(); null when
// the bytes do not make one here.
std::unique_ptr<PatternFinder> RestorePatterns(const std::vector<PatternEntry>& entries,
                                               std::string_view saved);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_PATTERN_ENGINE_H_
