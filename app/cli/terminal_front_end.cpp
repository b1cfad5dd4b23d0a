#include "app/cli/terminal_front_end.h"

#include <string>
#include <string_view>

#include "engine/base/byte_size.h"
#include "engine/base/shell_quote.h"
#include "engine/scan/known_good.h"

namespace quarnel {

TerminalFrontEnd::TerminalFrontEnd(TextList signature_lines, Printer* printer, RecordOutput* output,
                                   TerminalSettings settings)
    : signature_lines_(std::move(signature_lines)),
      printer_(*printer),
      output_(*output),
      settings_(settings),
      start_(Clock::now()),
      signature_hits_(signature_lines_.size() + settings.patterns, 0) {}

void TerminalFrontEnd::BeginFolder() {
  total_known_ = false;
  examined_ = 0;
}

void TerminalFrontEnd::OnListed(size_t files) {
  total_ = files;
  total_known_ = true;
}

void TerminalFrontEnd::OnExamined(uint64_t bytes) {
  ++examined_;
  bytes_ += bytes;
  if (!settings_.show_progress) return;
  const auto now = Clock::now();
  const bool last = total_known_ && examined_ == total_;
  if (now - last_progress_ < std::chrono::milliseconds(100) && !last) return;
  last_progress_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double mib = static_cast<double>(bytes_) / (1024.0 * 1024.0);
  // Files are examined while the folders are still being listed: the total comes later.
  const std::string total = total_known_ ? "/" + std::to_string(total_) : "";
  std::fprintf(settings_.messages, "\r\033[K%zu%s files, %.1f MiB, %.1f MiB/s", examined_,
               total.c_str(), mib, seconds > 0 ? mib / seconds : 0.0);
  progress_shown_ = true;
}

void TerminalFrontEnd::OnHit(const ScanHit& hit) {
  ClearProgress();
  if (hit.known_good) return printer_.KnownGood(hit.path, hit.sha256);
  SaveKnownGood(hit);
  const HitDetails* details = hit.details;
  if (details != nullptr && details->signature_index < signature_hits_.size()) {
    ++signature_hits_[details->signature_index];
  }
  HitMarks marks;
  marks.sha256 = hit.sha256;
  if (settings_.baseline != nullptr) {
    marks.baseline = settings_.baseline->Classify(hit.path, marks.sha256);
    switch (*marks.baseline) {
      case BaselineState::kNew:
        ++baseline_counts_.new_hits;
        break;
      case BaselineState::kChanged:
        ++baseline_counts_.changed;
        break;
      case BaselineState::kUnchanged:
        ++baseline_counts_.unchanged;
        break;
    }
  }
  printer_.Hit(hit.path, details, marks);
}

void TerminalFrontEnd::OnNotExamined(const NotExamined& item) {
  const SkipReason reason = SkipReasonFor(item);
  ++skipped_[static_cast<size_t>(reason)];
  if (item.why.code() == Status::Code::kOutOfMemory) ran_out_of_memory_ = true;
  if (settings_.baseline != nullptr) settings_.baseline->NoteNotExamined(item.path, item.is_folder);
  printer_.Skipped(item, reason);
  // What was left unread is named as it happens; the rest is only counted.
  if (!settings_.name_unread || !LeavesBlindSpot(reason)) return;
  // On a terminal that both streams share, the line follows the records printed before it.
  output_.Flush();
  ClearProgress();
  std::fprintf(settings_.messages, "quarnel-scan: not examined: %s%s: %s\n",
               item.is_folder ? "folder " : "", QuoteForDisplay(item.path).c_str(),
               item.why.ToString().c_str());
}

void TerminalFrontEnd::SaveKnownGood(const ScanHit& hit) {
  if (hit.sha256.empty() || settings_.save_known_good.empty() || settings_.platform == nullptr) {
    return;
  }
  const Text& path = hit.path;
  const std::string& sha256_hex = hit.sha256;
  // Whole lines under the log's lock, so that scans running at once share one list; a line on
  // the list already, added by an earlier run or by one running now, is not added again.
  std::string line = KnownGoodLine(sha256_hex, path);
  if (saved_lines_.count(line) > 0) return;
  const auto held = [&](std::string_view fresh) {
    // Lines only: a last line without its end is no whole line.
    for (size_t at = 0, end; (end = fresh.find('\n', at)) != std::string_view::npos; at = end + 1) {
      saved_lines_.emplace(fresh.substr(at, end + 1 - at));
    }
    return saved_lines_.count(line) > 0;
  };
  bool appended = false;
  const Status status = settings_.platform->AppendRecordUnless(settings_.save_known_good, line,
                                                               &saved_size_, held, &appended);
  if (status.ok()) {
    saved_lines_.insert(std::move(line));
    return;
  }
  if (save_failures_++ > 0) return;  // told once; the summary counts them all
  save_error_ = status;
  ClearProgress();
  std::fprintf(settings_.messages, "quarnel-scan: warning: could not append to %s: %s\n",
               QuoteForDisplay(settings_.save_known_good).c_str(), status.ToString().c_str());
}

void TerminalFrontEnd::OnLogLocked(const Text& log_path) {
  ClearProgress();
  std::fprintf(settings_.messages,
               "quarnel-scan: warning: %s is locked by another program; records were appended "
               "without its lock, each still whole\n",
               QuoteForDisplay(log_path).c_str());
}

void TerminalFrontEnd::OnLogWriteFailed(const Text& path, const Status& why) {
  // A full disk fails every record after the first: each reason is told once, the summary
  // counts them all.
  std::string reason = why.ToString();
  if (reason == last_log_reason_) return;
  if (last_log_reason_.empty()) log_error_ = why;
  last_log_reason_ = std::move(reason);
  ClearProgress();
  std::fprintf(settings_.messages, "quarnel-scan: warning: could not append a record to %s: %s\n",
               QuoteForDisplay(path).c_str(), why.ToString().c_str());
}

void TerminalFrontEnd::ClearProgress() {
  if (!progress_shown_) return;
  std::fputs("\r\033[K", settings_.messages);
  progress_shown_ = false;
}

void TerminalFrontEnd::PrintSummary(const RunSummary& summary) {
  ClearProgress();
  // "2 not examined (1 permission denied, 1 link cycle)": the reasons that occurred, in the
  // JSON names' order and words.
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
  // What was left out on purpose is said, never silent.
  uint64_t excluded = 0;
  for (uint64_t n : summary.stats.excluded.files) excluded += n;
  for (uint64_t n : summary.stats.excluded.folders) excluded += n;
  if (excluded > 0) reasons += ", " + std::to_string(excluded) + " excluded";
  if (summary.stats.known_good > 0) {
    reasons += ", " + std::to_string(summary.stats.known_good) + " known good";
  }
  if (summary.stats.only_thorough_hits > 0) {
    reasons += ", " + std::to_string(summary.stats.only_thorough_hits) + " hits only by --thorough";
  }
  // What could not be written is no success: it is counted where the log is named.
  std::string lost;
  if (summary.stats.log_failures > 0) {
    lost += " (" + std::to_string(summary.stats.log_failures) +
            " records not written: " + summary.log_error.ToString() + ")";
  }
  if (summary.known_good_not_saved > 0) {
    lost += ", " + std::to_string(summary.known_good_not_saved) +
            " known-good lines not written: " + summary.known_good_error.ToString();
  }
  // The log written, or why there is none when the user did not ask for none.
  std::string log = "none";
  if (!summary.log_path.empty()) {
    log = QuoteForDisplay(summary.log_path);
  } else if (!summary.no_log_reason.empty()) {
    log += " (" + summary.no_log_reason + ")";
  }
  auto count = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // "2 hits (1 new, 0 changed, 1 unchanged; 3 cleared)" against a baseline.
  std::string hits = count(summary.stats.hits, "hit", "hits");
  if (summary.baseline) {
    const BaselineCounts& b = *summary.baseline;
    hits += " (" + std::to_string(b.new_hits) + " new, " + std::to_string(b.changed) +
            " changed, " + std::to_string(b.unchanged) + " unchanged; " +
            std::to_string(b.cleared) + " cleared)";
  }
  std::fprintf(settings_.messages,
               "quarnel-scan: %s examined, %s, %llu not examined%s, log: %s%s\n",
               count(summary.stats.files_examined, "file", "files").c_str(), hits.c_str(),
               static_cast<unsigned long long>(summary.stats.not_examined), reasons.c_str(),
               log.c_str(), lost.c_str());
}

}  // namespace quarnel
