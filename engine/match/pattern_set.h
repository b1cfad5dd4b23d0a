// Regular-expression signatures: compiled with Vectorscan, together with the literal lines of the
// same list, into one streaming database, so that a file is searched for both in one pass and a
// match across a chunk end is found. Builds without Vectorscan (the Windows edition) have none:
// Available() is false and Create fails.
//
// A match counts only where it begins a character. Asking Vectorscan for start offsets
// (HS_FLAG_SOM_LEFTMOST) is no answer: it gives only the leftmost start of the matches that end
// at one offset, so a match beginning inside a two-byte character would hide one that begins at
// the next character with the same end, and the tracking costs several times the search itself.
// Each pattern is compiled instead as "a character start, then the pattern": an ASCII byte or the
// text's start, then pairs of bytes 0x80-0xFF, then the pattern (a position begins a character
// exactly when the run of 0x80-0xFF bytes before it has even length). Every match it reports
// counts. A pattern that Vectorscan refuses in that form (a "^" or "\A" after its start) keeps
// the leftmost start, checked by the caller. A literal's start is its end minus its length.
// Where a hit's pattern starts is asked only for hits whose details are wanted (Decide).
//
// A PatternSet is built once and then only read (threads may share it); a PatternScan is one
// text's search, one thread.
#ifndef QUARNEL_ENGINE_MATCH_PATTERN_SET_H_
#define QUARNEL_ENGINE_MATCH_PATTERN_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/text.h"
#include "engine/match/search_result.h"

namespace quarnel {

class PatternSet {
 public:
  // Vectorscan is in this build and runs on this processor.
  static bool Available();

  // One pattern alone: the empty string when Vectorscan takes it, else its reason in Vectorscan's
  // words. *matches_empty says whether it can match the empty text (it then matches every text).
  static std::string Check(const std::string& pattern, bool caseless, bool* matches_empty);

  // Ids: the literals 0 to L-1 in order, then the patterns. Null when the set cannot be built:
  // *error says why (a pattern's own reason is found with Check). every_offset: the thorough
  // search, in which a match counts at any offset.
  static std::unique_ptr<PatternSet> Create(const TextList& literals, const TextList& patterns,
                                            bool caseless, std::string* error,
                                            bool every_offset = false);

  // The deciding match of a whole text: the lowest id with a match that begins at a position p
  // with starts[p] set (a match ending at the text's end may start at starts.size()), and the
  // earliest such start. False when no id has one. An id whose pattern can match the empty text
  // starts at 0. Any thread; compiles what it needs of the pattern on first use.
  bool Decide(std::string_view text, const std::vector<bool>& starts, unsigned* id,
              uint64_t* start) const;

  // Some ids report starts that the caller must check against the character-start rule (a
  // literal's, a leftmost start): false when every match the set reports counts.
  bool ReportsStarts() const { return reports_starts_; }

  // Whether the pattern with this id can match the empty text (then it matches every text).
  bool MatchesEmpty(unsigned id) const {
    return id < rules_.size() && rules_[id] == StartRule::kEmpty;
  }

  // True when Create built this set from exactly these arguments: a set built once may then
  // serve every search that would build the same.
  bool BuiltFor(const TextList& literals, const TextList& patterns, bool caseless,
                bool every_offset) const {
    return caseless == caseless_ && every_offset == every_offset_ && literals == literals_ &&
           patterns == patterns_;
  }

  ~PatternSet();
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;

 private:
  friend class PatternScan;
  PatternSet();
  struct Database;
  struct Locator;
  // How a match of an id tells where it starts.
  enum class StartRule : uint8_t {
    kLiteral,   // its end minus the literal's length
    kChecked,   // compiled to match only at counted starts: it counts, start unknown
    kEmpty,     // matches the empty text: counts from offset 0
    kLeftmost,  // Vectorscan's leftmost start, to be checked
  };
  uint64_t StartOf(unsigned id, uint64_t from, uint64_t to) const;
  uint64_t Locate(unsigned id, std::string_view text, const std::vector<bool>& starts) const;
  std::unique_ptr<Database> db_;
  uint64_t id_ = 0;  // tells a scan's scratch which database it was sized for
  std::vector<StartRule> rules_;
  std::vector<uint64_t> lengths_;  // per id: a literal's length
  // Per pattern id: what Decide needs to find where a match starts, made on first use.
  std::vector<std::unique_ptr<Locator>> locators_;
  bool caseless_ = false;
  bool every_offset_ = false;
  bool reports_starts_ = false;
  // What the set was built from, for BuiltFor.
  TextList literals_;
  TextList patterns_;
};

// One text's search, fed in pieces. Reusable for one text after another; one thread at a time.
class PatternScan {
 public:
  // Called for each match with its id and the absolute offset it starts at, or kCounted when the
  // set has made sure that it begins a character; returns true to stop (the match counts).
  using Accept = bool (*)(void* context, unsigned id, uint64_t start);
  static constexpr uint64_t kCounted = UINT64_MAX;

  PatternScan();
  ~PatternScan();
  PatternScan(const PatternScan&) = delete;
  PatternScan& operator=(const PatternScan&) = delete;

  // Starts a text; false when memory for the scan cannot be had.
  bool Open(const PatternSet& set);
  // The next n bytes of the text. kFound once accept took a match.
  SearchResult Feed(const char* data, size_t n, Accept accept, void* context);
  // The text ends here: matches that need its end ("$"), then the scan is closed.
  SearchResult Close(Accept accept, void* context);
  // Drops an open scan without asking for its last matches.
  void Drop();

 private:
  struct State;
  struct Callback;
  static int OnMatch(unsigned id, unsigned long long from, unsigned long long to, unsigned flags,
                     void* context);
  std::unique_ptr<State> state_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_MATCH_PATTERN_SET_H_
