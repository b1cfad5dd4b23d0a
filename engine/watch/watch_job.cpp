#include "engine/watch/watch_job.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "engine/scan/told_hits.h"

namespace quarnel {
namespace {

// The front end as the watch's scans see it: closed also once the watch is to end, so that a
// long scan stops within its next look (the log keeps every record told).
class StoppingFrontEnd final : public ScanFrontEnd {
 public:
  StoppingFrontEnd(ScanFrontEnd& inner, WatchControl& control) : inner_(inner), control_(control) {}

  Text ReadSignatureText() override { return inner_.ReadSignatureText(); }
  TextList ReadSignatureLines() override { return inner_.ReadSignatureLines(); }
  uint64_t SignatureRevision() override { return inner_.SignatureRevision(); }
  bool IsClosed() override { return inner_.IsClosed() || control_.Stopping(); }
  bool WantsHitDetails() const override { return inner_.WantsHitDetails(); }
  void OnListed(size_t files) override { inner_.OnListed(files); }
  void OnExamined(uint64_t bytes) override { inner_.OnExamined(bytes); }
  void OnHit(const ScanHit& hit) override { inner_.OnHit(hit); }
  void OnNotExamined(const NotExamined& item) override { inner_.OnNotExamined(item); }
  void FlushResults() override { inner_.FlushResults(); }
  void OnLogLocked(const Text& log_path) override { inner_.OnLogLocked(log_path); }
  void OnLogWriteFailed(const Text& log_path, const Status& why) override {
    inner_.OnLogWriteFailed(log_path, why);
  }
  void OnFinished() override { inner_.OnFinished(); }

 private:
  ScanFrontEnd& inner_;
  WatchControl& control_;
};

// How long a wait for changes lasts at most while nothing waits: Stopping is looked at this
// often even when no wake-up comes.
constexpr std::chrono::milliseconds kLongestIdleWait(1000);

// Files changed together that are worth a scan's workers.
constexpr size_t kFilesForWorkers = 64;

}  // namespace

WatchJob::WatchJob(Platform& platform, ScanFrontEnd& front_end, WatchControl& control,
                   ScanSettings settings, WatchSettings watch)
    : platform_(platform),
      front_end_(front_end),
      control_(control),
      settings_(std::move(settings)),
      watch_(std::move(watch)) {
  settings_.told_hits = std::make_shared<ToldHits>();
  settings_.files.clear();
  MakeBelows();
}

void WatchJob::MakeBelows() {
  belows_.clear();
  for (const Text& folder : watch_.folders)
    belows_.push_back(settings_.exclude.Below(platform_, folder));
}

Status WatchJob::Run() {
  std::unique_ptr<FolderWatch> watch;
  // Before the first scan: what is written while it runs is told.
  Status status = platform_.WatchFolders(watch_.folders, &watch);
  if (!status.ok()) return status;
  control_.OnWatching(*watch);
  struct Ending {
    WatchControl& control;
    ~Ending() { control.OnWatchEnding(); }
  } ending{control_};
  const auto done = [&] { return control_.Stopping() || front_end_.IsClosed(); };
  if (watch_.initial_scan) {
    for (size_t i = 0; i < watch_.folders.size() && !done(); ++i) ScanFolder(watch_.folders[i]);
  }
  std::vector<FolderChange> changes;
  while (!done()) {
    // What was told stays told across a reload: the settings come anew, the memory does not.
    const std::shared_ptr<ToldHits> told = settings_.told_hits;
    if (control_.Reload(&settings_)) {
      settings_.told_hits = told;
      MakeBelows();
    }
    const Clock::time_point now = Clock::now();
    const auto wait =
        std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(NextDue() - now),
                   std::chrono::milliseconds(0), kLongestIdleWait);
    changes.clear();
    status = watch->Wait(wait, &changes);
    if (!status.ok()) return status;
    Take(changes);
    ScanDue();
  }
  return Status::Ok();
}

// Each change waits for its writing to settle; lost ones are scanned for at once.
void WatchJob::Take(std::vector<FolderChange>& changes) {
  std::vector<FolderChange> missed;
  const Clock::time_point now = Clock::now();
  for (FolderChange& change : changes) {
    size_t top;
    std::string_view below;
    if (change.kind == FolderChange::Kind::kMissed) {
      missed.push_back(std::move(change));
      continue;
    }
    if (!Place(change.path, &top, &below)) continue;
    const bool folder = change.kind == FolderChange::Kind::kFolder;
    // What the excludes leave out is not examined: a scan would not list it.
    if (!below.empty() && belows_[top].MatchPath(below, folder)) continue;
    if (Covered(change.path, now)) continue;
    auto& waiting = folder ? folders_ : files_;
    auto [it, added] = waiting.try_emplace(change.path, Waiting{now, now});
    it->second.last = now;
  }
  if (files_.size() > watch_.most_waiting) {
    FolderChange all{FolderChange::Kind::kMissed, "", "more files changed than can wait"};
    missed.push_back(std::move(all));
  }
  if (!missed.empty()) Missed(missed);
}

// A folder scanned again covers what waits below it; a change below pushes its time.
void WatchJob::Missed(std::vector<FolderChange>& missed) {
  std::map<std::string, size_t> folders_by_why;
  const Clock::time_point now = Clock::now();
  for (FolderChange& change : missed) {
    ++folders_by_why[change.why];
    if (change.path.empty()) {
      files_.clear();
      folders_.clear();
      for (const Text& folder : watch_.folders) folders_[folder] = Waiting{now, now};
      continue;
    }
    if (!Covered(change.path, now)) folders_[change.path] = Waiting{now, now};
  }
  for (const auto& [why, count] : folders_by_why) control_.OnMissed(why, count);
}

bool WatchJob::Covered(const Text& path, Clock::time_point now) {
  if (folders_.empty()) return false;
  for (size_t cut = path.size(); cut != Text::npos && cut > 0;
       cut = path.find_last_of(kPathSeparator, cut - 1)) {
    const auto it = folders_.find(path.substr(0, cut));
    if (it != folders_.end()) {
      it->second.last = now;
      return true;
    }
  }
  return false;
}

bool WatchJob::Place(const Text& path, size_t* top, std::string_view* below) const {
  size_t best = 0;
  bool found = false;
  for (size_t i = 0; i < watch_.folders.size(); ++i) {
    const Text& folder = watch_.folders[i];
    if (path.compare(0, folder.size(), folder) != 0) continue;
    if (path.size() > folder.size() && !IsPathSeparator(folder.back()) &&
        !IsPathSeparator(path[folder.size()])) {
      continue;
    }
    if (!found || folder.size() > watch_.folders[best].size()) best = i;
    found = true;
  }
  if (!found) return false;
  *top = best;
  std::string_view rest(path);
  rest.remove_prefix(std::min(rest.size(), watch_.folders[best].size()));
  while (!rest.empty() && IsPathSeparator(rest.front())) rest.remove_prefix(1);
  *below = rest;
  return true;
}

WatchJob::Clock::time_point WatchJob::NextDue() const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto* waiting : {&files_, &folders_}) {
    for (const auto& [path, w] : *waiting) {
      next = std::min(next, std::min(w.last + watch_.settle, w.first + watch_.longest_wait));
    }
  }
  return next;
}

// Scans what has settled: the files together, in one scan, in the order of their paths; each
// folder on its own.
void WatchJob::ScanDue() {
  const Clock::time_point now = Clock::now();
  const auto due = [&](const Waiting& w) {
    return now >= w.last + watch_.settle || now >= w.first + watch_.longest_wait;
  };
  const auto take_due = [&](std::unordered_map<Text, Waiting>& waiting) {
    TextList taken;
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (!due(it->second)) {
        ++it;
        continue;
      }
      taken.push_back(it->first);
      it = waiting.erase(it);
    }
    std::sort(taken.begin(), taken.end());
    return taken;
  };
  TextList files = take_due(files_);
  const TextList folders = take_due(folders_);
  if (!files.empty()) ScanFiles(std::move(files));
  for (const Text& folder : folders) ScanFolder(folder);
}

// A file gone again before its turn (a temporary file) is nobody's news: it is left out, as are
// the program's own.
void WatchJob::ScanFiles(TextList files) {
  std::vector<FolderId> own;
  for (const Text& path : watch_.own_files) {
    FolderId id;
    if (!path.empty() && platform_.GetFolderId(path, &id)) own.push_back(id);
  }
  TextList there;
  for (Text& path : files) {
    std::unique_ptr<ReadableFile> file;
    if (platform_.OpenForRead(path, false, &file).code() == Status::Code::kNotFound) continue;
    if (file && !own.empty()) {
      const FileVersion version = file->OpenedVersion();
      if (std::any_of(own.begin(), own.end(), [&](const FolderId& id) {
            return id.inode == version.id && (version.device == 0 || id.device == version.device);
          })) {
        continue;
      }
    }
    there.push_back(std::move(path));
  }
  if (there.empty()) return;
  ScanSettings scan = settings_;
  scan.exclude = ExcludeRules();
  // A few files are examined sooner on this thread than by workers started for them.
  if (there.size() < kFilesForWorkers) scan.threads = 1;
  scan.files = std::move(there);
  const Text first = scan.files.front();
  RunScan(first, std::move(scan));
}

void WatchJob::ScanFolder(const Text& folder) {
  size_t top;
  std::string_view below;
  if (!Place(folder, &top, &below)) return;
  ScanSettings scan = settings_;
  scan.exclude = below.empty() ? belows_[top] : belows_[top].Within(below);
  RunScan(folder, std::move(scan));
}

void WatchJob::RunScan(const Text& folder, ScanSettings settings) {
  StoppingFrontEnd front_end(front_end_, control_);
  ScanJob job(platform_, folder, front_end, std::move(settings));
  job.Run();
  control_.OnScanned(job.stats());
}

}  // namespace quarnel
