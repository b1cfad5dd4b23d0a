// The scans' view of the main window: the signature box, the results box, and at each scan's end
// the notice and the log opened with the shell. Called on worker threads; the box requests are
// window messages that the UI thread serves from its message loop (or a modal loop), and the worker
// waits for each.
#ifndef QUARNEL_UI_WIN32_WINDOW_FRONT_END_H_
#define QUARNEL_UI_WIN32_WINDOW_FRONT_END_H_

#include <functional>
#include <mutex>

#include "engine/scan/front_end.h"
#include "ui/win32/main_window.h"

namespace quarnel::win32 {

// A message box with the text, the caption "信息：", one OK button, no owner and MB_TASKMODAL:
// it holds up only the calling thread's windows. Returns when the user has closed it.
void ShowNoticeBox(const Text& text);

// ShellExecuteA "open" on path, owned by the top-level window titled exactly
// "Microsoft Internet Explorer" when there is one. Does not wait; the result is not looked at.
void OpenWithDesktopShell(const Text& path);

class WindowFrontEnd final : public ScanFrontEnd {
 public:
  using TextAction = std::function<void(const Text&)>;

  // window must outlive every scan that uses this front end; the scans record hits in log_path.
  // The notice and the shell's "open" default to the real ones; tests put their own in.
  WindowFrontEnd(const MainWindow& window, Text log_path, TextAction notice = ShowNoticeBox,
                 TextAction open_with_shell = OpenWithDesktopShell);

  // The signature box's whole text, read afresh (GetWindowTextLengthA, GetWindowTextA).
  Text ReadSignatureText() override;
  uint64_t SignatureRevision() override { return window_.signature_revision(); }
  bool IsClosed() override { return window_.closed(); }

  // A hit's line goes to the results box; a known-good file shows nothing.
  void OnHit(const ScanHit& hit) override;
  void FlushResults() override;
  // The notice "全部检测完成", then, once it is closed, the log opened with the shell.
  void OnFinished() override;

  // Gathers text for the next FlushResults, which scrolls 编辑框1 to its end and adds all of it
  // there in one edit, not undoable (EM_SETSEL, EM_SCROLLCARET, EM_REPLACESEL): each edit is a
  // round trip to the window's thread.
  void AppendToResults(const Text& text);
  void ShowNotice(const Text& text) { notice_(text); }
  void OpenWithShell(const Text& path) { open_with_shell_(path); }
  const Text& log_path() const { return log_path_; }

 private:
  const MainWindow& window_;
  const Text log_path_;
  // Scans that run at once take turns for the whole append: an end position read by one must
  // not be used after another has added behind it. A flush shows every scan's gathered hits,
  // which only brings them into the box sooner.
  std::mutex append_mutex_;
  Text gathered_;
  const TextAction notice_;
  const TextAction open_with_shell_;
};

}  // namespace quarnel::win32

#endif  // QUARNEL_UI_WIN32_WINDOW_FRONT_END_H_
