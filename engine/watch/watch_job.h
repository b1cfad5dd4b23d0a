// A watch: every file written, made or moved in below some folders is examined as a scan examines
// it, once its writing has settled, until the caller says stop. It is a second producer of the
// scan's events: each examination is a scan job (of the files that changed, of a folder that came
// in, of a tree whose changes were lost), told to the same front end and recorded in the same log.
#ifndef QUARNEL_ENGINE_WATCH_WATCH_JOB_H_
#define QUARNEL_ENGINE_WATCH_WATCH_JOB_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/scan/front_end.h"
#include "engine/scan/scan_job.h"
#include "engine/walk/exclude.h"

namespace quarnel {

struct WatchSettings {
  TextList folders;
  // The folders are scanned whole first, the watch already running: nothing written meanwhile
  // goes unexamined.
  bool initial_scan = false;
  // A file, or a folder that came in, is examined once nothing below it changed for this long,
  // so that a burst of writes is examined once, whole...
  std::chrono::milliseconds settle{20};
  // ...or once it has waited this long, while changes go on.
  std::chrono::milliseconds longest_wait{1000};
  // Files waiting at most; past that, the watched folders are scanned whole instead.
  size_t most_waiting = 100000;
  // The files this program writes as it tells hits (the log, a report, its output): told by
  // identity, whatever their names, and never examined when they change, as each hit they hold
  // would change them again.
  TextList own_files;
};

// What a watch needs of its caller beside the front end.
class WatchControl {
 public:
  virtual ~WatchControl() = default;
  // The watch is set up: watch.Wake(), from any thread or a signal handler, makes it look at
  // Stopping and Reload at once. watch lives until Run returns.
  virtual void OnWatching(FolderWatch& watch) = 0;
  // The watch is about to go: Wake may no longer be called.
  virtual void OnWatchEnding() = 0;
  // True once the watch is to end; asked between changes, and by a scan under way.
  virtual bool Stopping() = 0;
  // Asked between scans: true, with *settings made anew, when they are to change.
  virtual bool Reload(ScanSettings* settings) = 0;
  // Changes were lost (why): folders are scanned again for them.
  virtual void OnMissed(const std::string& why, size_t folders) = 0;
  // One scan of the watch has ended.
  virtual void OnScanned(const ScanStats& stats) = 0;
};

class WatchJob {
 public:
  // platform, front_end and control must outlive the job.
  WatchJob(Platform& platform, ScanFrontEnd& front_end, WatchControl& control,
           ScanSettings settings, WatchSettings watch);

  // Watches until control says stop, or the front end closes: OK then; else the failure that
  // ended the watch (a folder that cannot be watched, the OS's watch failing).
  Status Run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    Clock::time_point first;
    Clock::time_point last;
  };

  void Take(std::vector<FolderChange>& changes);
  void Missed(std::vector<FolderChange>& missed);
  // Whether something waits below path (or is path) that examines it anyway; pushes its time.
  bool Covered(const Text& path, Clock::time_point now);
  // The watched folder path lies in (its index), and path's part below it; false when none.
  bool Place(const Text& path, size_t* top, std::string_view* below) const;
  Clock::time_point NextDue() const;
  void ScanDue();
  void ScanFiles(TextList files);
  void ScanFolder(const Text& folder);
  void RunScan(const Text& folder, ScanSettings settings);
  void MakeBelows();

  Platform& platform_;
  ScanFrontEnd& front_end_;
  WatchControl& control_;
  ScanSettings settings_;
  const WatchSettings watch_;
  std::vector<ExcludeRules> belows_;  // each watched folder's excludes
  std::unordered_map<Text, Waiting> files_;
  std::unordered_map<Text, Waiting> folders_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_WATCH_WATCH_JOB_H_
