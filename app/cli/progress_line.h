// The messages stream (standard error) of quarnel-scan: a progress line, redrawn in place while
// files are examined when it is a terminal, and the lines written over it.
#ifndef QUARNEL_APP_CLI_PROGRESS_LINE_H_
#define QUARNEL_APP_CLI_PROGRESS_LINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quarnel {

class ProgressLine {
 public:
  // show: draw the progress line at all (a terminal that can erase a line, no -q).
  ProgressLine(std::FILE* messages, bool show);

  // A new folder's scan begins: its progress counts from here.
  void BeginFolder();
  // The current folder's listing is whole: files in all.
  void Listed(size_t files);
  // One more file dealt with, bytes read of it: the line is redrawn at most every 100 ms, and for
  // the folder's last file.
  void Examined(uint64_t bytes);

  // Erases the progress line, if shown, so that what follows starts on a clean line.
  void Clear();
  // Writes text (whole lines) where the progress line was.
  void Write(const std::string& text);

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* const messages_;
  const bool show_;
  const Clock::time_point start_;
  Clock::time_point last_drawn_{};
  bool shown_ = false;
  // The current folder's files, once its listing is whole; it grows while the files are examined.
  size_t total_ = 0;
  bool total_known_ = false;
  size_t examined_ = 0;  // of the current folder
  uint64_t bytes_ = 0;   // of the whole run
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_PROGRESS_LINE_H_
