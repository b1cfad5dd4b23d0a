// The terminal as a scan's front end: hits on standard output as they come, a progress line on
// standard error when it is a terminal, and every file or folder that could not be examined.
#ifndef QUARNEL_APP_CLI_TERMINAL_FRONT_END_H_
#define QUARNEL_APP_CLI_TERMINAL_FRONT_END_H_

#include <chrono>
#include <cstdint>

#include "engine/front_end.h"
#include "engine/text.h"

namespace quarnel {

class TerminalFrontEnd final : public ScanFrontEnd, public ScanProgress {
 public:
  TerminalFrontEnd(Text signature_text, bool null_terminate, bool show_progress);

  Text ReadSignatureText() override { return signature_text_; }
  uint64_t SignatureRevision() override { return 0; }  // the text never changes
  void AppendToResults(const Text& text) override;
  // The terminal shows its own summary instead of the window's notice, and opens nothing.
  void ShowNotice(const Text&) override {}
  void OpenWithShell(const Text&) override {}

  void OnListed(size_t files) override;
  void OnExamined(uint64_t bytes) override;
  void OnNotExamined(const NotExamined& item) override;
  void OnLogWriteFailed(const Text& path, const Status& why) override;

  void ClearProgress();

 private:
  using Clock = std::chrono::steady_clock;
  const Text signature_text_;
  const char terminator_;
  const bool show_progress_;
  const Clock::time_point start_;
  Clock::time_point last_progress_{};
  bool progress_shown_ = false;
  size_t total_ = 0;
  size_t examined_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_TERMINAL_FRONT_END_H_
