/*
 * Writes the hit log's warnings to the messages stream: one for each lock it could not have, and
 * one for each change in a write failure's reason, keeping the first failure.
 */
#include "app/cli/log_warnings.h"

#include "engine/base/shell_quote.h"

namespace quarnel {

void LogWarnings::Locked(const Text& log_path) {
  messages_.Write("quarnel-scan: warning: " + QuoteForDisplay(log_path) +
                  " is locked by another program; records were appended without its lock, each "
                  "still whole\n");
}

void LogWarnings::WriteFailed(const Text& log_path, const Status& why) {
  std::string reason = why.ToString();
  // Only a repeat of the last reason is held back: failures with reasons A, B, A print three
  // warnings.
  if (reason == last_reason_) return;
  if (last_reason_.empty()) first_error_ = why;
  last_reason_ = std::move(reason);
  messages_.Write("quarnel-scan: warning: could not append a record to " +
                  QuoteForDisplay(log_path) + ": " + why.ToString() + "\n");
}

}  // namespace quarnel
