// The handlers of the main window's three events and DroppedPath. UI thread only.
#ifndef QUARNEL_UI_WIN32_WINDOW_EVENTS_H_
#define QUARNEL_UI_WIN32_WINDOW_EVENTS_H_

#include <memory>

#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "ui/win32/main_window.h"
#include "ui/win32/window_front_end.h"

namespace quarnel::win32 {

class WindowEvents {
 public:
  // Scans run on platform, which must outlive them, and record hits in the front end's log; each
  // holds the front end for as long as it runs.
  WindowEvents(Platform& platform, std::shared_ptr<WindowFrontEnd> front_end);

  // Makes the whole main window the drop area of 拖放对象1; a failure leaves it without drops.
  void OnWindowCreated(MainWindow& window);

  // Keeps the text of a drop of files as DroppedPath, whatever it names.
  void OnFileReceived(const Text& text);

  // With no DroppedPath, the notice "请把要检测的目录托到这里"; otherwise one more scan of it on
  // a new worker thread that nothing waits for. The worker gets its own copy of DroppedPath.
  void OnStartClicked();

  const Text& dropped_path() const { return dropped_path_; }
  void ReleaseDroppedPath() { Text().swap(dropped_path_); }

 private:
  Platform& platform_;
  const std::shared_ptr<WindowFrontEnd> front_end_;
  Text dropped_path_;
};

}  // namespace quarnel::win32

#endif  // QUARNEL_UI_WIN32_WINDOW_EVENTS_H_
