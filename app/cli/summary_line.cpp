#include "app/cli/summary_line.h"

#include <cstdint>

#include "engine/base/byte_size.h"
#include "engine/base/shell_quote.h"

namespace quarnel {
namespace {

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "2 hits (1 new, 0 changed, 1 unchanged; 3 cleared)" against a baseline.
std::string HitsText(const RunSummary& summary) {
  std::string hits = Count(summary.stats.hits, "hit", "hits");
  if (summary.baseline) {
    const BaselineCounts& b = *summary.baseline;
    hits += " (" + std::to_string(b.new_hits) + " new, " + std::to_string(b.changed) +
            " changed, " + std::to_string(b.unchanged) + " unchanged; " +
            std::to_string(b.cleared) + " cleared)";
  }
  return hits;
}

// " (1 permission denied, 1 link cycle)": the reasons that occurred, in the JSON names' order and
// words.
std::string SkipReasonsText(const RunSummary& summary) {
  std::string reasons;
  for (size_t i = 0; i < kSkipReasonCount; ++i) {
    if (summary.skipped[i] == 0) continue;
    std::string name(SkipReasonName(static_cast<SkipReason>(i)));
    for (char& c : name) c = c == '-' ? ' ' : c;
    if (static_cast<SkipReason>(i) == SkipReason::kTooLarge && summary.max_file_size) {
      name = "larger than " + SizeText(*summary.max_file_size);
    }
    reasons += (reasons.empty() ? " (" : ", ") + std::to_string(summary.skipped[i]) + " " + name;
  }
  if (!reasons.empty()) reasons += ")";
  return reasons;
}

// What was left out on purpose is said, never silent.
std::string LeftOutText(const RunSummary& summary) {
  std::string text;
  uint64_t excluded = 0;
  for (uint64_t n : summary.stats.excluded.files) excluded += n;
  for (uint64_t n : summary.stats.excluded.folders) excluded += n;
  if (excluded > 0) text += ", " + std::to_string(excluded) + " excluded";
  if (summary.stats.known_good > 0) {
    text += ", " + std::to_string(summary.stats.known_good) + " known good";
  }
  if (summary.stats.only_thorough_hits > 0) {
    text += ", " + std::to_string(summary.stats.only_thorough_hits) + " hits only by --thorough";
  }
  return text;
}

// The log written, or why there is none when the user did not ask for none; and what could not
// be written, which is no success: it is counted where the log is named.
std::string LogText(const RunSummary& summary) {
  std::string log = "none";
  if (!summary.log_path.empty()) {
    log = QuoteForDisplay(summary.log_path);
  } else if (!summary.no_log_reason.empty()) {
    log += " (" + summary.no_log_reason + ")";
  }
  if (summary.stats.log_failures > 0) {
    log += " (" + std::to_string(summary.stats.log_failures) +
           " records not written: " + summary.log_error.ToString() + ")";
  }
  if (summary.known_good_not_saved > 0) {
    log += ", " + std::to_string(summary.known_good_not_saved) +
           " known-good lines not written: " + summary.known_good_error.ToString();
  }
  return log;
}

}  // namespace

std::string SummaryLine(const RunSummary& summary) {
  return "quarnel-scan: " + Count(summary.stats.files_examined, "file", "files") + " examined, " +
         HitsText(summary) + ", " + std::to_string(summary.stats.not_examined) + " not examined" +
         SkipReasonsText(summary) + LeftOutText(summary) + ", log: " + LogText(summary) + "\n";
}

std::string RuleHitsLine(const RunSummary& summary) {
  std::string line;
  for (const RuleHits& rule : summary.rule_hits) {
    if (rule.hits == 0) continue;
    line += (line.empty() ? "quarnel-scan: rules: " : ", ") + rule.rule + " " +
            std::to_string(rule.hits);
  }
  return line.empty() ? line : line + "\n";
}

}  // namespace quarnel
