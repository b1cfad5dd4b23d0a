/*
 * Runs the --watch mode. It first checks that every operand is a folder, then installs the signal
 * handlers and hands a WatchJob the folders, the run's own output files and a SignalControl. The
 * handlers only set atomics and wake the current watch. SignalControl turns those flags into the
 * watch's stop and reload answers, reloads the inputs and the terminal front end on SIGHUP, and
 * adds each scan's figures to the summary. the_watch is set while watching and cleared as the
 * watch ends, so a later signal wakes nothing.
 */
#include "app/cli/watch_run.h"

#include <atomic>
#include <csignal>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/base/shell_quote.h"
#include "engine/watch/watch_job.h"

namespace quarnel {
namespace {

// What the signal handlers set: plain atomics, all a handler may touch.
std::atomic<bool> stop_asked{false};
std::atomic<bool> reload_asked{false};
std::atomic<FolderWatch*> the_watch{nullptr};

void Wake() {
  if (FolderWatch* watch = the_watch.load()) watch->Wake();
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // A second Ctrl+C ends the program as it would without the watch.
  if (stop_asked.exchange(true)) return FALSE;
  Wake();
  return TRUE;
}

void CatchSignals() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }
#else
void OnSignal(int signal) {
  // SIGHUP never counts toward stopping. Two SIGHUPs that arrive before Reload looks give one
  // reload, because the flag is only a bool.
  if (signal == SIGHUP) {
    reload_asked = true;
  } else if (stop_asked.exchange(true)) {
    // Asked twice: the watch did not end, so the signal does as it would without it.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  // Every caught signal wakes the watch, so it sees the flag without waiting for other events.
  Wake();
}

void CatchSignals() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal cuts the watch's wait short.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}
#endif

class SignalControl final : public WatchControl {
 public:
  SignalControl(Platform& platform, const Options& options, RunInputs* in,
                TerminalFrontEnd& terminal, RunSummary* summary)
      : platform_(platform), options_(options), in_(*in), terminal_(terminal), summary_(*summary) {}

  void OnWatching(FolderWatch& watch) override {
    the_watch = &watch;
    const size_t n = in_.operands.size();
    std::cerr << "quarnel-scan: watching " << n << (n == 1 ? " folder" : " folders") << " ("
              << watch.Method() << ")" << (options_.initial_scan ? "; scanning them first" : "")
              << "\n";
  }

  void OnWatchEnding() override { the_watch = nullptr; }

  bool Stopping() override { return stop_asked.load(); }

  bool Reload(ScanSettings* settings) override {
    // exchange clears the flag as it reads it, so a SIGHUP that arrives during this reload is kept
    // for the next call.
    if (!reload_asked.exchange(false)) return false;
    if (!ReloadRunInputs(platform_, options_, &in_)) {
      std::cerr << "quarnel-scan: warning: SIGHUP: the signatures, rules and known-good lists in "
                   "use are kept\n";
      return false;
    }
    // The front end gets the new lines before the settings are replaced, so the next scan's hits
    // are counted against the lines it uses.
    terminal_.Reload(in_.signatures.lines, in_.signatures.patterns.size(), in_.rules.get());
    *settings = ScanSettingsFor(options_, in_);
    std::cerr << "quarnel-scan: SIGHUP: the signatures, rules and known-good lists read again\n";
    return true;
  }

  void OnMissed(const std::string& why, size_t folders) override {
    // With folders 1 the line ends "scanning it again"; with 3 it ends "scanning 3 folders again".
    std::cerr << "quarnel-scan: warning: " << why << "; scanning "
              << (folders == 1 ? "it" : std::to_string(folders) + " folders") << " again\n";
  }

  void OnScanned(const ScanStats& stats) override { summary_.stats.Add(stats); }

 private:
  Platform& platform_;
  const Options& options_;
  RunInputs& in_;
  TerminalFrontEnd& terminal_;
  RunSummary& summary_;
};

}  // namespace

bool WatchOperands(Platform& platform, const Options& options, RunInputs* in,
                   const ScanSettings& shared, TerminalFrontEnd& terminal, RunSummary* summary) {
  for (const Text& operand : in->operands) {
    // Every operand is checked before any handler is installed, and the first one that is not a
    // folder ends the run.
    if (platform.IsFolder(operand)) continue;
    std::cerr << "quarnel-scan: " << QuoteForDisplay(operand) << ": not a folder: --watch watches "
              << "folders\n";
    return false;
  }
  CatchSignals();
  SignalControl control(platform, options, in, terminal, summary);
  WatchSettings watch;
  watch.folders = in->operands;
  watch.initial_scan = options.initial_scan;
  // These are files the run writes itself, which may sit inside a watched folder, so the watch
  // must not scan them. An option that is not given becomes an empty path.
  watch.own_files = {in->log_path, options.save_known_good.value_or(""),
                     options.report.value_or("")};
#ifndef _WIN32
  // Standard output sent to a file (or a report) in a watched folder must not be examined.
  watch.own_files.push_back("/dev/stdout");
#endif
  WatchJob job(platform, terminal, control, shared, std::move(watch));
  const Status status = job.Run();
  if (status.ok()) return true;
  std::cerr << "quarnel-scan: cannot watch: " << status.ToString() << "\n";
  return false;
}

}  // namespace quarnel
