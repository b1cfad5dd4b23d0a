// What was not examined, as quarnel-scan tells it: counted by reason, and each blind spot named on
// the messages stream as it happens.
#ifndef QUARNEL_APP_CLI_SKIP_TALLY_H_
#define QUARNEL_APP_CLI_SKIP_TALLY_H_

#include "app/cli/progress_line.h"
#include "app/cli/record_output.h"
#include "app/cli/skip_reason.h"
#include "engine/scan/front_end.h"

namespace quarnel {

class SkipTally {
 public:
  // name_unread: a line for each file or folder that could not be read (-s turns it off). messages
  // and output must outlive this.
  SkipTally(ProgressLine* messages, RecordOutput* output, bool name_unread)
      : messages_(*messages), output_(*output), name_unread_(name_unread) {}

  // Counts the item; its reason.
  SkipReason Count(const NotExamined& item);
  // What was left unread is named; the rest is only counted.
  void Name(const NotExamined& item, SkipReason reason);

  const SkipCounts& counts() const { return counts_; }
  // Something was left unexamined because memory ran out: the run could not be done.
  bool ran_out_of_memory() const { return ran_out_of_memory_; }

 private:
  ProgressLine& messages_;
  RecordOutput& output_;
  const bool name_unread_;
  SkipCounts counts_{};
  bool ran_out_of_memory_ = false;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_SKIP_TALLY_H_
