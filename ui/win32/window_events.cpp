#include "ui/win32/window_events.h"

#include "ui/common/scan_thread.h"

namespace quarnel::win32 {

WindowEvents::WindowEvents(Platform& platform, std::shared_ptr<WindowFrontEnd> front_end)
    : platform_(platform), front_end_(std::move(front_end)) {}

void WindowEvents::OnWindowCreated(MainWindow& window) {
  window.drop_object()->RegisterDropWindow(window.hwnd());
}

void WindowEvents::OnFileReceived(const Text& text) { dropped_path_ = text; }

void WindowEvents::OnStartClicked() {
  if (CompareText(dropped_path_, "") == 0) {
    front_end_->ShowNotice(Text(ui::kNoFolderNotice.gbk));
    return;
  }
  // The scan copies the folder now, so a later drop cannot reach it. Without a thread the press
  // has no visible effect: nothing is reported.
  (void)StartScanThread(platform_, dropped_path_, front_end_, ScanSettings{front_end_->log_path()});
}

}  // namespace quarnel::win32
