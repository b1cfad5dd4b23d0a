#include "app/cli/known_good_saver.h"

#include <string_view>

#include "engine/base/shell_quote.h"
#include "engine/scan/known_good.h"

namespace quarnel {

void KnownGoodSaver::Save(const Text& path, const std::string& sha256_hex) {
  if (list_.empty() || platform_ == nullptr) return;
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
  const Status status = platform_->AppendRecordUnless(list_, line, &saved_size_, held, &appended);
  if (status.ok()) {
    saved_lines_.insert(std::move(line));
    return;
  }
  if (failures_++ > 0) return;  // told once; the summary counts them all
  error_ = status;
  messages_.Write("quarnel-scan: warning: could not append to " + QuoteForDisplay(list_) + ": " +
                  status.ToString() + "\n");
}

}  // namespace quarnel
