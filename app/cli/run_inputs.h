// What a run of quarnel-scan reads and checks before anything is scanned (the signatures, rules,
// known-good lists, baseline, lists of files, excludes and the log), and the settings its scans
// and its front end are made with. A watch reads the signatures, rules and lists again on SIGHUP.
#ifndef QUARNEL_APP_CLI_RUN_INPUTS_H_
#define QUARNEL_APP_CLI_RUN_INPUTS_H_

#include <memory>
#include <string>

#include "app/cli/baseline.h"
#include "app/cli/command_line.h"
#include "app/cli/record_output.h"
#include "app/cli/signature_list.h"
#include "app/cli/terminal_front_end.h"
#include "engine/base/text.h"
#include "engine/detect/rule_set.h"
#include "engine/platform/platform.h"
#include "engine/scan/known_good.h"
#include "engine/scan/scan_job.h"
#include "engine/walk/exclude.h"

namespace quarnel {

// What a run needs beside its options, all of it read and checked before anything is scanned.
struct RunInputs {
  // The operands as typed, then (from listed_from on) the paths of each --files-from and
  // --files0-from list.
  TextList operands;
  size_t listed_from = 0;
  // The run's excludes, the paths from the top among them told (each walk's: Below its folder).
  ExcludeRules exclude;
  SignatureList signatures;
  std::shared_ptr<const RuleSet> rules;  // with --rules
  std::shared_ptr<const KnownGoodSet> known_good;
  Text log_path;                         // empty: no log
  std::string no_log_reason;             // why not, when --no-log was not given
  std::unique_ptr<Baseline> baseline;    // with --baseline
  std::unique_ptr<RecordOutput> report;  // with --report, opened once all else is checked
};

// Reads the signatures, the known-good lists, the baseline and the lists of files, and checks
// the log; false, told on standard error, at the first that cannot be used.
bool LoadRunInputs(Platform& platform, const Options& options, RunInputs* in);

// Reads the signatures, the rules and the known-good lists again into *in; false, told on
// standard error, when one cannot be used (in is then as it was).
bool ReloadRunInputs(Platform& platform, const Options& options, RunInputs* in);

// --report FILE: made, or found to take records, as the last check before anything is scanned;
// once it fails, the run ends as when standard output fails.
bool OpenReport(Platform& platform, const Options& options, RecordOutput* output, RunInputs* in);

// A signature file with a zero byte ends the run before the scan; other findings are warnings.
bool ReportSignatureFindings(const SignatureList& signatures);

TerminalSettings TerminalSettingsFor(Platform& platform, const Options& options,
                                     const RunInputs& in);

// What every scan of the run shares; each adds its files.
ScanSettings ScanSettingsFor(const Options& options, const RunInputs& in);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_RUN_INPUTS_H_
