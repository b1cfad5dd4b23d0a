// What quarnel-scan's summary counts of the hits: per signature line or pattern, by the one that
// decided, per rule, and with --baseline by each hit's state against it.
#ifndef QUARNEL_APP_CLI_HIT_TALLY_H_
#define QUARNEL_APP_CLI_HIT_TALLY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/baseline.h"
#include "engine/detect/rule_set.h"
#include "engine/scan/front_end.h"

namespace quarnel {

// A rule's id and the hits it decided.
struct RuleHits {
  std::string rule;
  uint64_t hits = 0;
};

class HitTally {
 public:
  // signatures: the lines and patterns in the list. rules and baseline may be null; baseline must
  // outlive this.
  HitTally(size_t signatures, const RuleSet* rules, Baseline* baseline);

  // Counts a hit; its state against the baseline, when there is one.
  std::optional<BaselineState> Count(const ScanHit& hit);

  // Hits whose details could not be had are in no line.
  const std::vector<uint64_t>& signature_hits() const { return signature_hits_; }
  // Every rule in the set's order, with the hits it decided.
  const std::vector<RuleHits>& rule_hits() const { return rule_hits_; }
  // cleared is the caller's to count.
  const BaselineCounts& baseline_counts() const { return baseline_counts_; }

 private:
  std::vector<uint64_t> signature_hits_;
  std::vector<RuleHits> rule_hits_;
  Baseline* baseline_;
  BaselineCounts baseline_counts_;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_HIT_TALLY_H_
