// What quarnel-scan says of the hit log while it scans: a lock it could not have, and records it
// could not write, each reason once.
#ifndef QUARNEL_APP_CLI_LOG_WARNINGS_H_
#define QUARNEL_APP_CLI_LOG_WARNINGS_H_

#include <string>

#include "app/cli/progress_line.h"
#include "engine/base/status.h"
#include "engine/base/text.h"

namespace quarnel {

class LogWarnings {
 public:
  // messages must outlive this.
  explicit LogWarnings(ProgressLine* messages) : messages_(*messages) {}

  void Locked(const Text& log_path);
  // A full disk fails every record after the first: each reason is told once, the summary counts
  // them all.
  void WriteFailed(const Text& log_path, const Status& why);

  // Why the first record could not be written.
  const Status& first_error() const { return first_error_; }

 private:
  ProgressLine& messages_;
  Status first_error_;
  std::string last_reason_;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_LOG_WARNINGS_H_
