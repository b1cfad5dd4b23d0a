// One file's examination by a rule set. Only a file that holds a PHP open tag is looked at: its
// raw bytes by the raw rules, its view (php_view.h) and then each decoded layer's view
// (decode_layers.h) by the view rules. The file decides before its layers: of the matches in the
// raw bytes and the view, the one that ends first in the file (the view's ends taken back to the
// file), then the first layer, in DecodeLayers' order, with a match; within one text the rule
// whose first match ends first, and on a tie the one listed first.
#ifndef QUARNEL_ENGINE_DETECT_DETECTOR_H_
#define QUARNEL_ENGINE_DETECT_DETECTOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/detect/rule_set.h"

namespace quarnel {

// The rule that decided a file, and where.
struct RuleHit {
  size_t rule = 0;  // in RuleSet::rules()
  std::string
      layer;  // the decoders that gave the text ("base64_decode>gzinflate"); empty: the file
  // Set when the match was located (ExamineRules' locate): where it starts in the file (a layer's
  // match: where its outermost decoder call starts), on which line, and the text it matched
  // (from the view or layer it was found in, at most kMaxShownBytes of it).
  bool located = false;
  uint64_t offset = 0;
  uint64_t line = 1;
  std::string text;
};

// Bytes of a matched text that a hit keeps: a longer one is cut, at a character's start when the
// text is UTF-8.
inline constexpr size_t kMaxShownBytes = 80;

enum class RuleVerdict { kHit, kNoHit, kError };

// Examines a file's bytes (raw: all of it, or the part read). kError when a search could not be
// done (no memory). locate: a hit's match is located too, which costs a second search of the text
// that held it.
RuleVerdict ExamineRules(const RuleSet& rules, std::string_view raw, bool locate,
                         RuleScratch* scratch, RuleHit* hit);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_DETECTOR_H_
