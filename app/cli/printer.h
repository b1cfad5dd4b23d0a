// What quarnel-scan prints on standard output, fed by the scan's events in list order: the
// paths of the hits, the hits explained, or JSON Lines. The front end holds one printer and
// hands it every event; nothing else knows which one it is (make_printer.h picks it).
#ifndef QUARNEL_APP_CLI_PRINTER_H_
#define QUARNEL_APP_CLI_PRINTER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/cli/baseline.h"
#include "app/cli/command_line.h"
#include "app/cli/hit_tally.h"
#include "app/cli/record_output.h"
#include "app/cli/skip_reason.h"
#include "engine/match/signature_check.h"
#include "engine/match/signatures.h"
#include "engine/scan/front_end.h"
#include "engine/scan/scan_job.h"

namespace quarnel {

class Platform;

// The whole run, every FOLDER together.
struct RunSummary {
  ScanStats stats;
  SkipCounts skipped{};
  double elapsed_seconds = 0;
  Text log_path;              // empty: no log written
  std::string no_log_reason;  // why not, when log_path is empty and --no-log was not given
  // Why the first record that could not be written to the log failed (stats.log_failures
  // counts them).
  Status log_error;
  // Hits' lines that could not be appended to the --save-known-good list, and why the first.
  uint64_t known_good_not_saved = 0;
  Status known_good_error;
  // Hits per signature line, in list order, counted by the line that decided; hits whose
  // details could not be had are in no line.
  std::vector<uint64_t> signature_hits;
  // With --rules: every rule in order, with the hits it decided.
  std::vector<RuleHits> rule_hits;
  std::vector<SignatureFinding> findings;
  // The patterns behind stats.excluded.
  ExcludeRules exclude;
  // --max-filesize, behind the files not examined for being larger.
  std::optional<uint64_t> max_file_size;
  // With --baseline: this run's hits by their state, and the earlier hits cleared.
  std::optional<BaselineCounts> baseline;
  // Operands that were neither a folder nor a file that could be opened, and why.
  std::vector<std::pair<Text, Status>> operand_errors;
};

// What is known of a hit beside its details.
struct HitMarks {
  std::string sha256;                     // hex; empty when it could not be had
  std::optional<BaselineState> baseline;  // with --baseline
};

class Printer {
 public:
  virtual ~Printer() = default;
  // Whether Hit wants the hit's details (they cost a second read of each hit file).
  virtual bool WantsHitDetails() const { return false; }
  // details may be null even when wanted: the file changed before it could be read again.
  virtual void Hit(const Text& path, const HitDetails* details, const HitMarks& marks) = 0;
  // An earlier hit (--baseline) that is no hit now: only a record in --json.
  virtual void Cleared(const JsonPath& /*path*/) {}
  virtual void Skipped(const NotExamined& /*item*/, SkipReason /*reason*/) {}
  // A would-be hit whose content is on a known-good list: no hit, only a record in --json.
  virtual void KnownGood(const Text& /*path*/, const std::string& /*sha256_hex*/) {}
  virtual void Summary(const RunSummary& /*summary*/) {}
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_PRINTER_H_
