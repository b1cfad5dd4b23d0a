#include "engine/scan/scan_job.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <new>
#include <thread>

#include "engine/match/match_stream.h"
#include "engine/match/matcher.h"
#include "engine/platform/platform.h"
#include "engine/scan/hit_log.h"
#include "engine/scan/listing_reports.h"
#include "engine/scan/ordered_pool.h"
#include "engine/scan/signature_publisher.h"
#include "engine/scan/worker_scaler.h"
#include "engine/walk/enumerator.h"
#include "engine/walk/file_list.h"

namespace quarnel {
namespace {

// How often a wait for a worker looks whether the window has closed meanwhile.
constexpr std::chrono::milliseconds kClosedCheckInterval(50);

// What the first thread of a scan holds open at most (descriptor_budget.h): the job's own
// thread examines files and appends to the log, and the walk's reads folders.
constexpr size_t kFirstThreadDescriptors =
    kOpenerDescriptors + kAppendDescriptors + kReaderDescriptors;
// Each further thread is a worker that examines files and a helper that reads folders; the first
// worker comes with the second thread, beside the job's own.
constexpr size_t kThreadDescriptors = kOpenerDescriptors + kReaderDescriptors;

// The descriptors of a scan's threads, reserved from the platform's budget for as long as the
// scan runs: a scan has no more threads than it can hold descriptors for.
class ThreadDescriptors {
 public:
  explicit ThreadDescriptors(DescriptorBudget& budget) : budget_(budget) {}
  ~ThreadDescriptors() { budget_.Unreserve(held_); }
  ThreadDescriptors(const ThreadDescriptors&) = delete;
  ThreadDescriptors& operator=(const ThreadDescriptors&) = delete;

  // Reserves for up to `wanted` threads; how many got theirs, 0 when not even the first did.
  unsigned Reserve(unsigned wanted) {
    if (!budget_.Reserve(kFirstThreadDescriptors, true)) return 0;
    held_ += kFirstThreadDescriptors;
    // Beyond the first: with n threads in all, n workers beside the job's own thread and n - 1
    // helpers beside the walk's.
    const auto more = [](unsigned threads) {
      return threads * kOpenerDescriptors + (threads - 1) * kReaderDescriptors;
    };
    const size_t room = budget_.Reservable();
    unsigned threads = wanted;
    if (room != DescriptorBudget::kUnlimited) {
      threads = static_cast<unsigned>(
          std::min<size_t>(wanted, (room + kReaderDescriptors) / kThreadDescriptors));
    }
    for (; threads > 1; --threads) {
      if (budget_.Reserve(more(threads))) {
        held_ += more(threads);
        return threads;
      }
    }
    return 1;
  }

  // Reserves for up to n more threads (a worker and a folder reader each); how many got theirs.
  unsigned More(unsigned n) {
    const size_t room = budget_.Reservable();
    if (room != DescriptorBudget::kUnlimited) {
      n = static_cast<unsigned>(std::min<size_t>(n, room / kThreadDescriptors));
    }
    for (; n > 0; --n) {
      if (budget_.Reserve(n * kThreadDescriptors)) {
        held_ += n * kThreadDescriptors;
        return n;
      }
    }
    return 0;
  }

  // Gives back what n threads reserved by More did not take.
  void Less(unsigned n) {
    budget_.Unreserve(n * kThreadDescriptors);
    held_ -= n * kThreadDescriptors;
  }

 private:
  DescriptorBudget& budget_;
  size_t held_ = 0;
};

// What one worker thread keeps from file to file: its stream and opener, the signature text it
// searches with, and how far the files it was given are announced to its opener.
struct Worker {
  Worker(Platform& platform, const Examiner& examiner_in, SignaturePublisher& signatures_in,
         const FileList& files_in)
      : examiner(examiner_in),
        signatures(signatures_in),
        files(files_in),
        opener(platform.NewFileOpener()) {}

  // The pool's Work for file k, in the run that ends before run_end.
  FileOutcome ExamineFile(size_t k, size_t run_end, const std::atomic<bool>& stop) {
    signatures.TakeNewest(&mine);
    try {
      if (k >= announced_end) {
        // A new run: its files are opened and read together where the platform can.
        std::vector<FileToOpen> run;
        run.reserve(run_end - k);
        for (size_t j = k; j < run_end; ++j) run.push_back({files.Path(j), files.KnownRegular(j)});
        opener->Announce(std::move(run));
        announced_start = k;
        announced_end = run_end;
      }
      return examiner.Examine(files.Path(k), files.KnownRegular(k), *mine, &scratch, opener.get(),
                              &stop, k - announced_start);
    } catch (const std::exception&) {
      // No memory for the path or the report: an outcome of no generation is examined again on
      // the job's thread, which tells what it finds.
      return FileOutcome{};
    }
  }

  const Examiner& examiner;
  SignaturePublisher& signatures;
  const FileList& files;
  ExamineScratch scratch;
  const std::unique_ptr<FileOpener> opener;
  std::shared_ptr<const ScanSignatures> mine;
  size_t announced_start = 0;
  size_t announced_end = 0;
};

}  // namespace

void ScanStats::Add(const ScanStats& other) {
  folders_listed += other.folders_listed;
  files_listed += other.files_listed;
  files_examined += other.files_examined;
  bytes_examined += other.bytes_examined;
  hits += other.hits;
  known_good += other.known_good;
  only_thorough_hits += other.only_thorough_hits;
  log_failures += other.log_failures;
  not_examined += other.not_examined;
  auto add = [](const std::vector<uint64_t>& from, std::vector<uint64_t>* to) {
    to->resize(std::max(to->size(), from.size()), 0);
    for (size_t i = 0; i < from.size(); ++i) (*to)[i] += from[i];
  };
  add(other.excluded.files, &excluded.files);
  add(other.excluded.folders, &excluded.folders);
}

unsigned ThreadsServed(Platform& platform, unsigned wanted) {
  if (wanted == 0) wanted = std::max(1u, std::thread::hardware_concurrency());
  return ThreadDescriptors(platform.Descriptors()).Reserve(wanted);
}

// One run of Scan: the listing as it grows, the workers that examine it ahead of the job's
// thread, and what the job keeps to examine files itself.
struct ScanJob::Session {
  Session(Platform& platform, const Text& folder, unsigned threads_in, const ScanSettings& settings,
          ScanSink& sink, std::function<void(NotExamined)> not_examined)
      : descriptors(platform.Descriptors()),
        // The first thread runs even when its descriptors could not be reserved: its opens then
        // wait for what other scans give back.
        threads(std::max(1u, descriptors.Reserve(threads_in))),
        pool(nullptr),
        listing(platform, folder, threads, settings.exclude, settings.files,
                settings.one_file_system, settings.follow_links),
        files(listing.files()),
        stop_workers{pool},
        reports(listing, sink, std::move(not_examined)),
        scaler(platform, threads, settings.threads == 0),
        opener(platform.NewFileOpener()) {
    // The examination begins while the folders are still being read: the list grows at the end,
    // and what is published of it is final.
    listing.Start([this](size_t count, bool done) { pool.Publish(count, done); });
  }

  // Declared first: given back once every thread has ended.
  ThreadDescriptors descriptors;
  const unsigned threads;
  OrderedPool<FileOutcome> pool;
  ScanListingStream listing;
  const FileList& files;
  // The workers read the list: they stop before it goes.
  struct StopWorkers {
    OrderedPool<FileOutcome>& pool;
    ~StopWorkers() { pool.Stop(); }
  } stop_workers;
  ListingReports reports;
  WorkerScaler scaler;
  ExamineScratch scratch;
  const std::unique_ptr<FileOpener> opener;
};

enum class ScanJob::Turn { kFile, kEnd, kClosed };

ScanJob::ScanJob(Platform& platform, Text folder, ScanFrontEnd& front_end, ScanSettings settings)
    : platform_(platform),
      folder_(std::move(folder)),
      want_details_(front_end.WantsHitDetails()),
      front_end_(front_end),
      settings_(std::move(settings)),
      examiner_(platform_,
                ExamineSettings{settings_.max_file_size, settings_.thorough, want_details_,
                                settings_.hash_hits, settings_.known_good, settings_.rules,
                                settings_.told_hits,
                                settings_.told_hits ? settings_.told_hits->NewScan() : 0}),
      signatures_(std::make_unique<SignaturePublisher>(
          front_end_, SearchSettings{settings_.thorough, settings_.ignore_case, settings_.patterns,
                                     settings_.compiled_patterns})),
      log_(std::make_unique<HitLog>(platform_, settings_.log_path, front_end_,
                                    &stats_.log_failures)) {}

ScanJob::~ScanJob() = default;

void ScanJob::ReportNotExamined(NotExamined item) {
  ++stats_.not_examined;
  front_end_.OnNotExamined(item);
}

void ScanJob::Run() {
  try {
    Scan();
  } catch (const std::bad_alloc&) {
    // The workers and the walk have stopped: what was examined stands, the rest is told as not
    // examined, and the log gets the records that were waiting.
    try {
      ReportNotExamined({folder_, true, MakeStatus(Status::Code::kOutOfMemory)});
    } catch (const std::exception&) {
    }
    try {
      log_->Commit();
    } catch (const std::exception&) {
    }
  }
}

void ScanJob::Scan() {
  unsigned threads = settings_.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // A run of files given one by one is no walk: nothing new can be listed in it.
  log_->Begin(settings_.files.empty() ? folder_ : Text());
  Session session(platform_, folder_, threads, settings_, front_end_,
                  [this](NotExamined item) { ReportNotExamined(std::move(item)); });
  for (size_t i = 0;; ++i) {
    log_->CommitBeforeNextFile([&](std::chrono::milliseconds patience) {
      const FileOutcome* next = session.pool.PeekWaiting(i, patience);
      return next != nullptr && next->hit;
    });
    const Turn turn = AwaitTurn(session, i);
    if (turn == Turn::kClosed) return log_->Commit();
    if (turn == Turn::kEnd) break;
    // The text for the first file; each later file asks again when its turn comes.
    if (i == 0) StartWorkers(session);
    FileOutcome outcome;
    bool yours = false;
    if (!AwaitOutcome(session, i, &outcome, &yours)) return log_->Commit();
    if (i > 0) signatures_->Refresh();
    Tell(Settle(session, i, yours, &outcome), outcome);
  }
  Finish(session);
}

// Waits for file i to be listed, telling the listing's news that comes before it.
ScanJob::Turn ScanJob::AwaitTurn(Session& session, size_t i) {
  using Take = OrderedPool<FileOutcome>::Take;
  Take listed;
  while ((listed = session.pool.AwaitListed(i, kClosedCheckInterval)) == Take::kTimedOut) {
    if (front_end_.IsClosed()) return Turn::kClosed;
  }
  session.reports.Listed(session.pool.complete());
  if (listed == Take::kEnd) return Turn::kEnd;
  session.reports.FoldersBefore(i);
  if (front_end_.IsClosed()) return Turn::kClosed;
  return Turn::kFile;
}

// Publishes the first signature text and starts the workers on it. One thread: this one
// examines every file itself, with no worker to hand over to.
void ScanJob::StartWorkers(Session& session) {
  signatures_->Refresh();
  if (session.threads > 1) {
    // Each worker makes its own on its own thread.
    session.pool.Start(session.threads, [this, &files = session.files] {
      auto worker = std::make_shared<Worker>(platform_, examiner_, *signatures_, files);
      return std::bind_front(&Worker::ExamineFile, std::move(worker));
    });
  }
  session.scaler.Restart();
}

// Waits for a worker's outcome for file i, adding workers while they wait on the disk. *yours: no
// worker examined it. False when the front end closed meanwhile.
bool ScanJob::AwaitOutcome(Session& session, size_t i, FileOutcome* outcome, bool* yours) {
  using Take = OrderedPool<FileOutcome>::Take;
  const auto add_workers_while_disk_waits = [&] {
    const unsigned more = session.descriptors.More(session.scaler.More(session.pool.workers()));
    if (more == 0) return;
    const unsigned started = session.pool.AddWorkers(more);
    session.descriptors.Less(more - started);
    session.listing.AddReaders(started);  // nothing once the walk has ended
  };
  Take take;
  add_workers_while_disk_waits();
  while ((take = session.pool.Wait(i, kClosedCheckInterval, outcome)) == Take::kTimedOut) {
    if (front_end_.IsClosed()) return false;
    add_workers_while_disk_waits();
  }
  *yours = take == Take::kYours;
  return true;
}

// Makes file i's outcome final: examined here when no worker did, when a worker searched it with
// an older signature text, or when it may be the hit log read too early. Returns its path when
// its report needs it (put together only then: most files are done and no hit).
Text ScanJob::Settle(Session& session, size_t i, bool yours, FileOutcome* outcome) {
  const ScanSignatures& signatures = *signatures_->current();
  Text path;
  bool examined_here = false;
  auto examine_here = [&] {
    path = session.files.Path(i);
    *outcome = examiner_.Examine(path, session.files.KnownRegular(i), signatures, &session.scratch,
                                 session.opener.get(), nullptr);
    examined_here = true;
  };
  if (yours || outcome->generation != signatures.generation) examine_here();
  if (log_->MustReread(outcome->file, outcome->error.get(), examined_here)) {
    log_->Commit();
    examine_here();
  }
  if (!examined_here && (outcome->error || outcome->known_good || outcome->hit)) {
    path = session.files.Path(i);
  }
  return path;
}

// Counts and reports one file's outcome, and records it when it is a hit.
void ScanJob::Tell(Text path, FileOutcome& outcome) {
  stats_.bytes_examined += outcome.bytes;
  if (outcome.error) {
    ReportNotExamined({path, false, std::move(*outcome.error)});
  } else {
    ++stats_.files_examined;
  }
  front_end_.OnExamined(outcome.bytes);
  if (!outcome.hit && !outcome.known_good) return;
  ScanHit hit{std::move(path), nullptr, std::string(), outcome.known_good, {}};
  if (outcome.rule != FileOutcome::kNoRule) hit.rule = settings_.rules->rules()[outcome.rule].id;
  // A known-good file's digest is why it is no hit; a hit's is told only when it was asked for.
  if (outcome.digest && (outcome.known_good || settings_.hash_hits)) {
    hit.sha256 = DigestHex(*outcome.digest);
  }
  if (outcome.known_good) {
    ++stats_.known_good;
    return front_end_.OnHit(hit);
  }
  if (outcome.details && outcome.details->only_thorough) ++stats_.only_thorough_hits;
  if (want_details_) hit.details = outcome.details.get();
  front_end_.OnHit(hit);
  ++stats_.hits;
  log_->Add(HitLine(hit.path));
}

// The list has ended: the last records, the folders reported after the last file, the counts,
// then the sink is told.
void ScanJob::Finish(Session& session) {
  log_->Commit();
  session.reports.FoldersBefore(static_cast<size_t>(-1));
  stats_.files_listed = session.files.size();
  stats_.folders_listed = session.listing.folders();
  stats_.excluded = session.listing.excluded();
  if (!front_end_.IsClosed()) front_end_.OnFinished();
}

bool ScanJob::TEST_FileHasSignature(const Text& path) {
  const std::shared_ptr<const ScanSignatures> signatures = signatures_->Refresh();
  ExamineScratch scratch;
  return examiner_
      .Examine(path, false, *signatures, &scratch, platform_.NewFileOpener().get(), nullptr)
      .hit;
}

}  // namespace quarnel
