// The terminal as a scan's front end: each event goes to the printer, which writes standard
// output; standard error gets a progress line when it is a terminal, a line for each file or
// folder that could not be read, and the summary.
#ifndef QUARNEL_APP_CLI_TERMINAL_FRONT_END_H_
#define QUARNEL_APP_CLI_TERMINAL_FRONT_END_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/cli/printer.h"
#include "app/cli/record_output.h"
#include "app/cli/skip_reason.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/scan/front_end.h"

namespace quarnel {

struct TerminalSettings {
  // Where the messages go (standard error in the program).
  std::FILE* messages = stderr;
  bool show_progress = false;
  // A line for each file or folder that could not be read (-s turns it off).
  bool name_unread = true;
  // Where each hit's sha256sum line is appended; empty: nowhere. platform appends it.
  Text save_known_good = {};
  Platform* platform = nullptr;
  // With --baseline: each hit is judged against it, and what was not read is told to it.
  Baseline* baseline = nullptr;
  // Patterns after the signature lines in the list, counted in signature_hits() too.
  size_t patterns = 0;
};

class TerminalFrontEnd final : public ScanFrontEnd {
 public:
  // printer and output must outlive the front end.
  TerminalFrontEnd(TextList signature_lines, Printer* printer, RecordOutput* output,
                   TerminalSettings settings);

  // Each -e stays a line of its own, whatever its bytes.
  TextList ReadSignatureLines() override { return signature_lines_; }
  Text ReadSignatureText() override { return JoinSignatureLines(signature_lines_); }
  uint64_t SignatureRevision() override { return 0; }  // the lines never change
  // Output that cannot be written ends the scan.
  bool IsClosed() override { return !output_.ok(); }

  // A new folder's scan begins: its progress counts from here.
  void BeginFolder();
  void OnListed(size_t files) override;
  void OnExamined(uint64_t bytes) override;
  bool WantsHitDetails() const override { return printer_.WantsHitDetails(); }
  // Printed with its exact bytes.
  void OnHit(const ScanHit& hit) override;
  void OnNotExamined(const NotExamined& item) override;
  void OnLogLocked(const Text& log_path) override;
  void OnLogWriteFailed(const Text& path, const Status& why) override;

  void ClearProgress();
  // The one summary line on the messages stream.
  void PrintSummary(const RunSummary& summary);

  const SkipCounts& skipped() const { return skipped_; }
  // Why the first log record, and the first known-good line, could not be written.
  const Status& log_error() const { return log_error_; }
  uint64_t known_good_not_saved() const { return save_failures_; }
  const Status& known_good_error() const { return save_error_; }
  // Something was left unexamined because memory ran out: the run could not be done.
  bool ran_out_of_memory() const { return ran_out_of_memory_; }
  const std::vector<uint64_t>& signature_hits() const { return signature_hits_; }
  // The hits by their --baseline state (cleared is the caller's to count).
  const BaselineCounts& baseline_counts() const { return baseline_counts_; }

 private:
  // Appends the hit's sha256sum line to the --save-known-good list.
  void SaveKnownGood(const ScanHit& hit);

  using Clock = std::chrono::steady_clock;
  const TextList signature_lines_;
  Printer& printer_;
  RecordOutput& output_;
  const TerminalSettings settings_;
  const Clock::time_point start_;
  Clock::time_point last_progress_{};
  bool progress_shown_ = false;
  // The current folder's files, once its listing is whole; it grows while the files are examined.
  size_t total_ = 0;
  bool total_known_ = false;
  size_t examined_ = 0;  // of the current folder
  uint64_t bytes_ = 0;   // of the whole run
  SkipCounts skipped_{};
  // The lines the --save-known-good list holds, as far as it has been read: a hit saved before is
  // not saved twice.
  std::unordered_set<std::string> saved_lines_;
  uint64_t saved_size_ = 0;
  uint64_t save_failures_ = 0;
  Status save_error_;
  Status log_error_;
  std::string last_log_reason_;
  bool ran_out_of_memory_ = false;
  std::vector<uint64_t> signature_hits_;
  BaselineCounts baseline_counts_;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_TERMINAL_FRONT_END_H_
