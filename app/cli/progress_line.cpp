/*
 * Keeps one progress line on the messages stream: Examined redraws it, and Clear or Write erase it
 * first so that other text starts on a clean line. File counts restart with BeginFolder, while
 * bytes and speed run from construction.
 */
#include "app/cli/progress_line.h"

namespace quarnel {

ProgressLine::ProgressLine(std::FILE* messages, bool show)
    : messages_(messages), show_(show), start_(Clock::now()) {}

void ProgressLine::BeginFolder() {
  total_known_ = false;
  examined_ = 0;
}

void ProgressLine::Listed(size_t files) {
  total_ = files;
  total_known_ = true;
}

void ProgressLine::Examined(uint64_t bytes) {
  ++examined_;
  bytes_ += bytes;
  if (!show_) return;
  const auto now = Clock::now();
  const bool last = total_known_ && examined_ == total_;
  // There is at most one redraw per 100 ms, but the folder's last file bypasses the wait: with
  // total_ 40, the fortieth file shows 40/40.
  if (now - last_drawn_ < std::chrono::milliseconds(100) && !last) return;
  last_drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double mib = static_cast<double>(bytes_) / (1024.0 * 1024.0);
  // Files are examined while the folders are still being listed: the total comes later.
  const std::string total = total_known_ ? "/" + std::to_string(total_) : "";
  // \r returns to the start of the line and \033[K erases it, so the new text replaces the old.
  std::fprintf(messages_, "\r\033[K%zu%s files, %.1f MiB, %.1f MiB/s", examined_, total.c_str(),
               mib, seconds > 0 ? mib / seconds : 0.0);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", messages_);
  shown_ = false;
}

void ProgressLine::Write(const std::string& text) {
  Clear();
  std::fwrite(text.data(), 1, text.size(), messages_);
}

}  // namespace quarnel
