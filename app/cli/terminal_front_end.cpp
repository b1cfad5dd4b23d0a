#include "app/cli/terminal_front_end.h"

#include <cstdio>
#include <string_view>

namespace quarnel {

TerminalFrontEnd::TerminalFrontEnd(Text signature_text, bool null_terminate, bool show_progress)
    : signature_text_(std::move(signature_text)),
      terminator_(null_terminate ? '\0' : '\n'),
      show_progress_(show_progress),
      start_(Clock::now()) {}

void TerminalFrontEnd::AppendToResults(const Text& text) {
  ClearProgress();
  std::string_view path(text);
  if (path.substr(0, kLineBreak.size()) == kLineBreak) path.remove_prefix(kLineBreak.size());
  std::fwrite(path.data(), 1, path.size(), stdout);
  std::fputc(terminator_, stdout);
  // Each hit reaches a reader on a pipe at once, however long the scan goes quiet afterwards.
  std::fflush(stdout);
}

void TerminalFrontEnd::OnListed(size_t files) {
  total_ = files;
  examined_ = 0;
  bytes_ = 0;
}

void TerminalFrontEnd::OnExamined(uint64_t bytes) {
  ++examined_;
  bytes_ += bytes;
  if (!show_progress_) return;
  const auto now = Clock::now();
  if (now - last_progress_ < std::chrono::milliseconds(100) && examined_ != total_) return;
  last_progress_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double mib = static_cast<double>(bytes_) / (1024.0 * 1024.0);
  std::fprintf(stderr, "\r\033[K%zu/%zu files, %.1f MiB, %.1f MiB/s", examined_, total_, mib,
               seconds > 0 ? mib / seconds : 0.0);
  progress_shown_ = true;
}

void TerminalFrontEnd::OnNotExamined(const NotExamined& item) {
  // On a terminal that both streams share, the report follows the hits printed before it.
  std::fflush(stdout);
  ClearProgress();
  std::fprintf(stderr, "quarnel-scan: not examined: %s%s: %s\n", item.is_folder ? "folder " : "",
               item.path.c_str(), item.why.ToString().c_str());
}

void TerminalFrontEnd::OnLogWriteFailed(const Text& path, const Status& why) {
  ClearProgress();
  std::fprintf(stderr, "quarnel-scan: warning: could not append a record to %s: %s\n", path.c_str(),
               why.ToString().c_str());
}

void TerminalFrontEnd::ClearProgress() {
  if (!progress_shown_) return;
  std::fputs("\r\033[K", stderr);
  progress_shown_ = false;
}

}  // namespace quarnel
