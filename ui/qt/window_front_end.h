// How a scan's worker thread reaches the window: every request to the boxes runs on the UI thread
// while the worker waits, as a window message would on Windows. The window and its scans share a
// WindowLink, which outlives the window for as long as a scan holds it, so a worker whose window
// is gone only finds the link closed and stops quietly.
#ifndef QUARNEL_UI_QT_WINDOW_FRONT_END_H_
#define QUARNEL_UI_QT_WINDOW_FRONT_END_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/base/text.h"
#include "engine/scan/front_end.h"

class QObject;

namespace quarnel::ui {

class WindowControls;

class WindowLink : public std::enable_shared_from_this<WindowLink> {
 public:
  // Released, on any thread, when the UI thread is done with a call: when the task has returned,
  // or later if the task keeps a copy (a notice keeps one until it is closed), or when the call
  // is dropped with the window.
  class Done;
  using Task = std::function<void(WindowControls& window, std::shared_ptr<Done> done)>;

  // context: the window's QObject, whose thread runs the tasks and whose end drops them.
  WindowLink(QObject* context, WindowControls* window);

  // UI thread: the window is closing. Later calls fail at once and calls already queued do not
  // run; those still queued when the window is destroyed are dropped, which releases their
  // workers. Repeated calls do nothing more.
  void Close();

  // Any thread.
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

  // Worker thread only (the UI thread would wait for itself): runs task on the UI thread and
  // waits until its Done is released. Once the window is closed the task does not run, and the
  // call returns at once, or as soon as the window drops it.
  void Call(Task task);

  // Bumped on the UI thread at every change of the signature box; read from any thread.
  std::atomic<uint64_t> signature_revision{0};
  // A scan started from the window begins, or has ended. Any thread.
  void ScanBegins() { running_scans_.fetch_add(1); }
  void ScanEnded() { running_scans_.fetch_sub(1); }
  // Tests only: scans started from the window that have not yet ended.
  int TEST_running_scans() const { return running_scans_.load(); }

 private:
  std::atomic<int> running_scans_{0};
  // Guards window_: a worker posts to the window only while it is set, and the UI thread clears
  // it before the window is destroyed.
  std::mutex mutex_;
  QObject* context_;
  WindowControls* window_;
  std::atomic<bool> closed_{false};
};

// What a scan asks of the window, each on the UI thread: the window implements it, so that the
// scan's side needs nothing of the window's own.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  // The signature box's text with "\r\n" line breaks, in the locale's encoding.
  virtual Text SignatureText() const = 0;
  // Adds text at the end of the results box, caret after it, scrolled into view; not undoable.
  virtual void AppendResult(const Text& text) = 0;
  // Shows a notice that leaves the window usable; done is released once it is closed.
  virtual void ShowNotice(const Text& text, std::shared_ptr<WindowLink::Done> done) = 0;
  virtual void OpenWithShell(const Text& path) = 0;
};

// One scan's view of a window through its link: the signature box, the results box, and at the
// end the notice and the log (log_path) opened. Called on the worker.
class WindowFrontEnd final : public ScanFrontEnd {
 public:
  WindowFrontEnd(std::shared_ptr<WindowLink> link, Text log_path)
      : link_(std::move(link)), log_path_(std::move(log_path)) {}

  // The signature box's text, "\r\n" between lines, in the locale's encoding; empty once closed.
  Text ReadSignatureText() override;
  // No round trip to the UI thread.
  uint64_t SignatureRevision() override;
  bool IsClosed() override;

  // A hit's line goes to the results box; a known-good file shows nothing.
  void OnHit(const ScanHit& hit) override;
  void FlushResults() override;
  // The notice "全部检测完成", then, once it is closed, the log opened with the desktop's handler.
  void OnFinished() override;

  // Adds text at the end of the results box: caret after it, scrolled into view, not undoable.
  // Gathers the text; FlushResults shows what was gathered in one edit of the results box, so that
  // a scan with many hits costs one round trip to the UI thread per batch, not per hit.
  void AppendToResults(const Text& text) { gathered_ += text; }
  // A notice that leaves the window usable; returns when it has been closed or the window is gone.
  void ShowNotice(const Text& text);
  // The window's "open with the desktop's handler"; not waited for.
  void OpenWithShell(const Text& path);

 private:
  std::shared_ptr<WindowLink> link_;
  const Text log_path_;
  Text gathered_;
};

}  // namespace quarnel::ui

#endif  // QUARNEL_UI_QT_WINDOW_FRONT_END_H_
