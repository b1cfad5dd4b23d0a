#include "app/cli/hit_tally.h"

#include "engine/match/signatures.h"

namespace quarnel {

std::optional<BaselineState> HitTally::Count(const ScanHit& hit) {
  if (hit.details != nullptr && hit.details->signature_index < signature_hits_.size()) {
    ++signature_hits_[hit.details->signature_index];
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
