/*
 * Counts each hit in up to three tallies at once: the slot of the signature its details name,
 * every rule entry whose id equals the hit's rule, and, with a baseline, the state the baseline
 * gives for the hit's path and digest.
 */
#include "app/cli/hit_tally.h"

#include "engine/match/signatures.h"

namespace quarnel {

HitTally::HitTally(size_t signatures, const RuleSet* rules, Baseline* baseline)
    : signature_hits_(signatures, 0), baseline_(baseline) {
  if (rules == nullptr) return;
  for (const Rule& rule : rules->rules()) rule_hits_.push_back({rule.id, 0});
}

std::optional<BaselineState> HitTally::Count(const ScanHit& hit) {
  // A hit without details, or with an index past the list, counts in no line.
  if (hit.details != nullptr && hit.details->signature_index < signature_hits_.size()) {
    ++signature_hits_[hit.details->signature_index];
  }
  // Hits are few: a look through the rules costs nothing to speak of.
  for (RuleHits& rule : rule_hits_) {
    // An empty rule id matches no entry, so a signature's hit never counts against a rule.
    if (!hit.rule.empty() && rule.rule == hit.rule) ++rule.hits;
  }
  if (baseline_ == nullptr) return std::nullopt;
  const BaselineState state = baseline_->Classify(hit.path, hit.sha256);
  switch (state) {
    case BaselineState::kNew:
      ++baseline_counts_.new_hits;
      break;
    case BaselineState::kChanged:
      ++baseline_counts_.changed;
      break;
    case BaselineState::kUnchanged:
      ++baseline_counts_.unchanged;
      break;
  }
  return state;
}

}  // namespace quarnel
