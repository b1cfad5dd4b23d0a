// The terminal as a scan's front end: each event goes to the printer, which writes standard
// output; standard error gets a progress line when it is a terminal, a line for each file or
// folder that could not be read, warnings of the log and the known-good list, and the summary.
// Each of those jobs is a part of its own; this front end hands them the events.
#ifndef QUARNEL_APP_CLI_TERMINAL_FRONT_END_H_
#define QUARNEL_APP_CLI_TERMINAL_FRONT_END_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/cli/hit_tally.h"
#include "app/cli/known_good_saver.h"
#include "app/cli/log_warnings.h"
#include "app/cli/printer.h"
#include "app/cli/progress_line.h"
#include "app/cli/record_output.h"
#include "app/cli/skip_tally.h"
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
  // The rules that examine what no signature hits (null: none), each counted in rule_hits().
  const RuleSet* rules = nullptr;
};

class TerminalFrontEnd final : public ScanFrontEnd {
 public:
  // printer and output must outlive the front end.
  TerminalFrontEnd(TextList signature_lines, Printer* printer, RecordOutput* output,
                   TerminalSettings settings);

  // Each -e stays a line of its own, whatever its bytes.
  TextList ReadSignatureLines() override { return signature_lines_; }
  Text ReadSignatureText() override { return JoinSignatureLines(signature_lines_); }
  // Moves only when a watch reads the lines again.
  uint64_t SignatureRevision() override { return revision_; }
  // Output that cannot be written ends the scan.
  bool IsClosed() override { return !output_.ok(); }

  // The signature lines, patterns and rules read again (a watch's SIGHUP): the counts by line
  // and rule start again with them.
  void Reload(TextList signature_lines, size_t patterns, const RuleSet* rules);

  // A new folder's scan begins: its progress counts from here.
  void BeginFolder() { progress_.BeginFolder(); }
  void OnListed(size_t files) override { progress_.Listed(files); }
  void OnExamined(uint64_t bytes) override { progress_.Examined(bytes); }
  bool WantsHitDetails() const override { return printer_.WantsHitDetails(); }
  // Printed with its exact bytes.
  void OnHit(const ScanHit& hit) override;
  void OnNotExamined(const NotExamined& item) override;
  void OnLogLocked(const Text& log_path) override { log_warnings_.Locked(log_path); }
  void OnLogWriteFailed(const Text& path, const Status& why) override {
    log_warnings_.WriteFailed(path, why);
  }

  void ClearProgress() { progress_.Clear(); }
  // The one summary line on the messages stream.
  void PrintSummary(const RunSummary& summary);

  const SkipCounts& skipped() const { return skips_.counts(); }
  // Why the first log record, and the first known-good line, could not be written.
  const Status& log_error() const { return log_warnings_.first_error(); }
  uint64_t known_good_not_saved() const { return known_good_.not_saved(); }
  const Status& known_good_error() const { return known_good_.error(); }
  // Something was left unexamined because memory ran out: the run could not be done.
  bool ran_out_of_memory() const { return skips_.ran_out_of_memory(); }
  const std::vector<uint64_t>& signature_hits() const { return hits_.signature_hits(); }
  const std::vector<RuleHits>& rule_hits() const { return hits_.rule_hits(); }
  // The hits by their --baseline state (cleared is the caller's to count).
  const BaselineCounts& baseline_counts() const { return hits_.baseline_counts(); }

 private:
  TextList signature_lines_;
  uint64_t revision_ = 0;
  Printer& printer_;
  RecordOutput& output_;
  Baseline* const baseline_;
  ProgressLine progress_;
  SkipTally skips_;
  HitTally hits_;
  KnownGoodSaver known_good_;
  LogWarnings log_warnings_;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_TERMINAL_FRONT_END_H_
