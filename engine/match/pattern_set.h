// Regular-expression signatures: compiled with Vectorscan, together with the literal lines of the
// same list, into one streaming database, so that a file is searched for both in one pass and a
// match across a chunk end is found. Each match is reported with the start of its leftmost match
// (HS_FLAG_SOM_LEFTMOST), which the caller checks against the character-start rule. Builds
// without Vectorscan (the Windows edition) have none: Available() is false and Create fails.
//
// A PatternSet is built once and then only read; a PatternScan is one text's search, one thread.
#ifndef QUARNEL_ENGINE_MATCH_PATTERN_SET_H_
#define QUARNEL_ENGINE_MATCH_PATTERN_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
  // *error says why (a pattern's own reason is found with Check).
  static std::unique_ptr<PatternSet> Create(const TextList& literals, const TextList& patterns,
                                            bool caseless, std::string* error);

  ~PatternSet();
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;

 private:
  friend class PatternScan;
  PatternSet() = default;
  struct Database;
  std::unique_ptr<Database> db_;
  uint64_t id_ = 0;  // tells a scan's scratch which database it was sized for
};

// One text's search, fed in pieces. Reusable for one text after another; one thread at a time.
class PatternScan {
 public:
  // Called for each match with its id and the absolute offset its leftmost match starts at;
  // returns true to stop (the match counts).
  using Accept = bool (*)(void* context, unsigned id, uint64_t start);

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
  std::unique_ptr<State> state_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_MATCH_PATTERN_SET_H_
