/*
 * Carries a scan's requests from its worker thread to the window's thread and blocks the worker
 * until each is done. Call posts a task to the link's QObject while holding the mutex that Close
 * also takes, then waits on a Done::State that both Call and the posted Done share. Completion is
 * the destruction of the last copy of Done, however that comes about. WindowFrontEnd turns each
 * scan request into such a call and gathers hit lines so that a batch costs one call.
 */
#include "ui/qt/window_front_end.h"

#include <condition_variable>

#include <QMetaObject>
#include <QObject>

#include "engine/base/local_text.h"

namespace quarnel::ui {

// One call's completion: the worker waits until the last copy of it is gone.
class WindowLink::Done {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
  };
  explicit Done(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Done(const Done&) = delete;
  Done& operator=(const Done&) = delete;
  // The destructor is the release signal. It may run on the UI thread or on whichever thread drops
  // the last copy, and it wakes Call's wait.
  ~Done() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->done = true;
    state_->released.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

WindowLink::WindowLink(QObject* context, WindowControls* window)
    : context_(context), window_(window) {}

void WindowLink::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  window_ = nullptr;
  // Clearing window_ under mutex_ stops new posts. closed_ stops tasks that were posted before
  // this.
  closed_.store(true, std::memory_order_release);
}

void WindowLink::Call(Task task) {
  // The state is shared, so it outlives Done even when Done is destroyed on the UI thread before
  // this worker wakes.
  auto state = std::make_shared<Done::State>();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A closed link returns without waiting, so callers keep their starting values, as
    // ReadSignatureText's empty text shows.
    if (window_ == nullptr) return;
    // Posted while the window cannot go away; once it does, Qt drops the call unrun, and
    // dropping it releases done.
    QMetaObject::invokeMethod(
        context_,
        [link = shared_from_this(), window = window_, task = std::move(task),
         done = std::make_shared<Done>(state)]() mutable {
          if (!link->IsClosed()) task(*window, std::move(done));
        },
        Qt::QueuedConnection);
  }
  // This waits outside mutex_ so that Close on the UI thread never blocks behind a waiting worker.
  std::unique_lock<std::mutex> lock(state->mutex);
  state->released.wait(lock, [&] { return state->done; });
}

Text WindowFrontEnd::ReadSignatureText() {
  Text text;
  // Capturing text by reference works because Call returns only after the task has run or been
  // dropped.
  link_->Call([&text](WindowControls& window, auto) { text = window.SignatureText(); });
  return text;
}

void WindowFrontEnd::OnHit(const ScanHit& hit) {
  if (!hit.known_good) AppendToResults(HitLine(hit.path));
}

void WindowFrontEnd::FlushResults() {
  if (gathered_.empty()) return;
  // Moving leaves gathered_ valid but unspecified, so clearing it starts the next batch empty.
  const Text text = std::move(gathered_);
  gathered_.clear();
  link_->Call([&text](WindowControls& window, auto) { window.AppendResult(text); });
}

void WindowFrontEnd::ShowNotice(const Text& text) {
  // Hits gathered before the notice reach the results box ahead of it.
  FlushResults();
  link_->Call([&text](WindowControls& window, std::shared_ptr<WindowLink::Done> done) {
    window.ShowNotice(text, std::move(done));
  });
}

void WindowFrontEnd::OpenWithShell(const Text& path) {
  link_->Call([&path](WindowControls& window, auto) { window.OpenWithShell(path); });
}

void WindowFrontEnd::OnFinished() {
  ShowNotice(Text(kScanCompleteNotice.utf8));
  // ShowNotice has returned only after the notice closed. If the window went in the meantime, the
  // log is not opened.
  if (IsClosed() || log_path_.empty()) return;
  OpenWithShell(log_path_);
}

uint64_t WindowFrontEnd::SignatureRevision() {
  return link_->signature_revision.load(std::memory_order_acquire);
}

bool WindowFrontEnd::IsClosed() { return link_->IsClosed(); }

}  // namespace quarnel::ui
