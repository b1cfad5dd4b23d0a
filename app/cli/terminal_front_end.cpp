/*
 * Routes each scan event to the part that handles it: a hit goes to the known-good saver, the hit
 * tally and the printer, and an unread item to the skip tally, the baseline and the printer.
 * Progress and the summary go to the progress line. Reload swaps in new signature lines and a
 * fresh tally, and bumps the revision the scan reads.
 */
#include "app/cli/terminal_front_end.h"

#include <string>

#include "app/cli/summary_line.h"

namespace quarnel {

TerminalFrontEnd::TerminalFrontEnd(TextList signature_lines, Printer* printer, RecordOutput* output,
                                   TerminalSettings settings)
    : signature_lines_(std::move(signature_lines)),
      printer_(*printer),
      output_(*output),
      baseline_(settings.baseline),
      progress_(settings.messages, settings.show_progress),
      skips_(&progress_, output, settings.name_unread),
      hits_(signature_lines_.size() + settings.patterns, settings.rules, settings.baseline),
      known_good_(settings.platform, settings.save_known_good, &progress_),
      log_warnings_(&progress_) {}

void TerminalFrontEnd::Reload(TextList signature_lines, size_t patterns, const RuleSet* rules) {
  signature_lines_ = std::move(signature_lines);
  ++revision_;
  hits_ = HitTally(signature_lines_.size() + patterns, rules, baseline_);
}

void TerminalFrontEnd::OnHit(const ScanHit& hit) {
  ClearProgress();
  // A known-good hit is only printed: it returns before being saved or counted against the
  // baseline.
  if (hit.known_good) return printer_.KnownGood(hit.path, hit.sha256);
  // A hit's digest is there only when it was asked for, and could be had.
  if (!hit.sha256.empty()) known_good_.Save(hit.path, hit.sha256);
  HitMarks marks;
  marks.baseline = hits_.Count(hit);
  marks.sha256 = hit.sha256;
  printer_.Hit(hit.path, hit.details, marks);
}

void TerminalFrontEnd::OnNotExamined(const NotExamined& item) {
  // The reason is taken once, so the printer and the named line for the item report the same one.
  const SkipReason reason = skips_.Count(item);
  if (baseline_ != nullptr) baseline_->NoteNotExamined(item.path, item.is_folder);
  printer_.Skipped(item, reason);
  skips_.Name(item, reason);
}

void TerminalFrontEnd::PrintSummary(const RunSummary& summary) {
  progress_.Write(SummaryLine(summary) + RuleHitsLine(summary));
}

}  // namespace quarnel
