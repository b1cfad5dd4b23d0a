#include "app/cli/skip_tally.h"

#include <string>

#include "engine/base/shell_quote.h"

namespace quarnel {

SkipReason SkipTally::Count(const NotExamined& item) {
  const SkipReason reason = SkipReasonFor(item);
  ++counts_[static_cast<size_t>(reason)];
  if (item.why.code() == Status::Code::kOutOfMemory) ran_out_of_memory_ = true;
  return reason;
}

void SkipTally::Name(const NotExamined& item, SkipReason reason) {
  if (!name_unread_ || !LeavesBlindSpot(reason)) return;
  // On a terminal that both streams share, the line follows the records printed before it.
  output_.Flush();
  messages_.Write("quarnel-scan: not examined: " + std::string(item.is_folder ? "folder " : "") +
                  QuoteForDisplay(item.path) + ": " + item.why.ToString() + "\n");
}

}  // namespace quarnel
