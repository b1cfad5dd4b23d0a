// --save-known-good FILE: each hit's sha256sum line appended to the list, whole lines under the
// log's lock, so that scans running at once share one list; a line on the list already, added by
// an earlier run or by one running now, is not added again.
#ifndef QUARNEL_APP_CLI_KNOWN_GOOD_SAVER_H_
#define QUARNEL_APP_CLI_KNOWN_GOOD_SAVER_H_

#include <cstdint>
#include <string>
#include <unordered_set>

#include "app/cli/progress_line.h"
#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"

namespace quarnel {

class KnownGoodSaver {
 public:
  // list empty or platform null: nothing is saved. platform and messages must outlive this.
  KnownGoodSaver(Platform* platform, Text list, ProgressLine* messages)
      : platform_(platform), list_(std::move(list)), messages_(*messages) {}

  // Appends the line of the hit at path with its digest (hex). A line that cannot be appended is
  // counted; the first failure is told on the messages stream.
  void Save(const Text& path, const std::string& sha256_hex);

  uint64_t not_saved() const { return failures_; }
  // Why the first line could not be appended.
  const Status& error() const { return error_; }

 private:
  Platform* const platform_;
  const Text list_;
  ProgressLine& messages_;
  // The lines the list holds, as far as it has been read.
  std::unordered_set<std::string> saved_lines_;
  uint64_t saved_size_ = 0;
  uint64_t failures_ = 0;
  Status error_;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_KNOWN_GOOD_SAVER_H_
