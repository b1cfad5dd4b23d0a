#include "engine/scan/scan_job.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/base/shell_quote.h"
#include "engine/match/matcher.h"
#include "engine/match/signatures.h"
#include "engine/platform/platform.h"
#include "engine/scan/file_ops.h"
#include "engine/scan/ordered_pool.h"
#include "engine/walk/enumerator.h"
#include "engine/walk/file_list.h"

namespace quarnel {
namespace {

// How often a wait for a worker looks whether the window has closed meanwhile.
constexpr std::chrono::milliseconds kClosedCheckInterval(50);

// A batch of records stays small and young: the log is never far behind the results, nor the
// window's box behind the scan.
constexpr size_t kMaxBatchBytes = 64 * 1024;
constexpr std::chrono::milliseconds kMaxBatchAge(10);
// How long the job waits for the next file's result before it writes the records it holds.
constexpr std::chrono::milliseconds kBatchPatience(2);

// Tells when the process's cores sit idle: on a cold disk the workers wait for their reads, and
// more of them keep more reads in flight. Looks at the processor time used every tenth of a
// second; one idle look may be a pause (a big folder being read), two in a row are a disk that
// keeps the cores waiting.
class IdleCoreWatch {
 public:
  IdleCoreWatch(Platform& platform, unsigned cores) : platform_(platform), cores_(cores) {}

  // Counts from now.
  void Restart() {
    last_look_ = std::chrono::steady_clock::now();
    last_cpu_ = platform_.CpuSeconds();
    idle_looks_ = 0;
  }

  // True when the cores have used less than four fifths of their time for two looks in a row.
  bool IdleTwice() {
    const auto now = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(now - last_look_).count();
    if (wall < 0.1) return false;
    const double cpu = platform_.CpuSeconds();
    const bool idle = cpu >= 0 && last_cpu_ >= 0 && cpu - last_cpu_ < 0.8 * cores_ * wall;
    last_look_ = now;
    last_cpu_ = cpu;
    idle_looks_ = idle ? idle_looks_ + 1 : 0;
    if (idle_looks_ < 2) return false;
    idle_looks_ = 0;
    return true;
  }

 private:
  Platform& platform_;
  const unsigned cores_;
  std::chrono::steady_clock::time_point last_look_;
  double last_cpu_ = -1;
  int idle_looks_ = 0;
};

}  // namespace

struct ScanJob::Signatures {
  Signatures(uint64_t generation_in, TextList lines_in, bool thorough)
      : generation(generation_in),
        lines(std::move(lines_in)),
        matcher(lines, MatcherOptions{MatcherFilter::kAuto, thorough, nullptr}) {}
  const uint64_t generation;
  const TextList lines;
  const SignatureMatcher matcher;
};

// What examining one file gave. Small: a scan holds one per listed file.
struct ScanJob::FileOutcome {
  bool hit = false;
  uint64_t bytes = 0;
  uint64_t generation = 0;               // of the signature text it was searched with
  std::unique_ptr<Status> error;         // set when the file was not examined
  std::unique_ptr<HitDetails> details;   // set for a hit when they are wanted
  bool known_good = false;               // a would-be hit whose content is known to be good
  std::unique_ptr<Sha256Digest> digest;  // a hit's, when asked for
  FolderId file;                         // what was opened: the hit log is told by it
};

ScanJob::ScanJob(Platform& platform, Text folder, ScanFrontEnd& front_end, ScanSettings settings)
    : platform_(platform),
      folder_(std::move(folder)),
      want_details_(settings.progress != nullptr && settings.progress->WantsHitDetails()),
      front_end_(front_end),
      settings_(std::move(settings)) {}

ScanJob::~ScanJob() = default;

std::shared_ptr<const ScanJob::Signatures> ScanJob::CurrentSignatures() {
  const uint64_t revision = front_end_.SignatureRevision();
  if (signatures_ && revision == revision_) return signatures_;
  revision_ = revision;
  TextList lines = front_end_.ReadSignatureLines();
  if (signatures_ && lines == signatures_->lines) return signatures_;
  const uint64_t generation = signatures_ ? signatures_->generation + 1 : 1;
  signatures_ =
      std::make_shared<const Signatures>(generation, std::move(lines), settings_.thorough);
  return signatures_;
}

// Reads the file in chunks through stream until its text ends, a line is found or stop is set.
// A file that cannot be opened or read reads as empty: no hit, and the outcome says why. Runs on
// any thread and throws nothing: a worker that threw would end the program.
ScanJob::FileOutcome ScanJob::Examine(const Text& path, bool known_regular,
                                      const Signatures& signatures, MatchStream* stream,
                                      FileOpener* opener, const std::atomic<bool>* stop) {
  FileOutcome outcome;
  outcome.generation = signatures.generation;
  const SignatureMatcher& matcher = signatures.matcher;
  if (matcher.never_matches()) return outcome;  // nothing to find: no need to read
  Status status;
  try {
    std::unique_ptr<ReadableFile> file;
    status = opener->Open(path, known_regular, &file);
    if (status.ok()) {
      const FileVersion opened = file->OpenedVersion();
      outcome.file = FolderId{opened.device, opened.id};
      // Like a whole-file read, take the size once: bytes appended meanwhile are not part of it.
      uint64_t left = file->Size();
      MatchStream::State state = stream->Begin(matcher);
      while (left > 0 && state == MatchStream::State::kGoOn) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return outcome;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(stream->ChunkSize(), left));
        size_t got = 0;
        status = file->Read(stream->ChunkBuffer(), want, &got);
        if (!status.ok()) break;
        if (got == 0) break;  // shrank since it was opened: keep what was delivered
        outcome.bytes += got;
        left -= got;
        state = stream->Push(got);
      }
      if (status.ok()) {
        state = stream->End();
        // The search itself could not be had (no memory for its tables or scratch space).
        if (state == MatchStream::State::kError) status = MakeStatus(Status::Code::kOutOfMemory);
        outcome.hit = state == MatchStream::State::kHit;
      }
      const bool hashed =
          settings_.hash_hits || (settings_.known_good && !settings_.known_good->empty());
      if (outcome.hit && hashed) {
        const FileVersion examined = file->OpenedVersion();
        const bool steady = examined == file->Version();
        file.reset();
        HashHit(path, signatures, steady ? &examined : nullptr, stream, &outcome);
      }
      file.reset();
      if (outcome.hit && (want_details_ || settings_.thorough)) {
        // Which line decided, by the plain rules over the whole text: hits only pay for it.
        Status why;
        const ByteBuffer bytes = ReadWholeFile(platform_, path, &why);
        auto details = std::make_unique<HitDetails>();
        const bool thorough = settings_.thorough;
        if (why.ok() && FindDecidingLine(thorough ? bytes : BytesToText(bytes), signatures.lines,
                                         details.get(), thorough)) {
          HitDetails exact;
          details->only_thorough =
              thorough && !FindDecidingLine(BytesToText(bytes), signatures.lines, &exact);
          outcome.details = std::move(details);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    status = MakeStatus(Status::Code::kOutOfMemory);
  } catch (const std::exception& e) {
    status = Status(Status::Code::kOther, 0, e.what());
  }
  if (!status.ok()) {
    // A file that could not be read to its end reads as empty: no hit.
    outcome.hit = false;
    outcome.error = std::make_unique<Status>(std::move(status));
  }
  return outcome;
}

// Reads a hit file once more, hashing every byte and searching them again. A verdict rests only on
// bytes that were both searched and hashed, from a file whose version stayed what it was while it
// was examined (examined, null when it moved): otherwise the file stays a hit, without digest.
void ScanJob::HashHit(const Text& path, const Signatures& signatures, const FileVersion* examined,
                      MatchStream* stream, FileOutcome* outcome) {
  if (examined == nullptr) return;
  std::unique_ptr<ReadableFile> file;
  if (!platform_.OpenForRead(path, false, &file).ok()) return;
  std::unique_ptr<Sha256Hasher> hasher = platform_.NewSha256();
  if (!hasher || file->OpenedVersion() != *examined) return;
  MatchStream::State state = stream->Begin(signatures.matcher);
  if (state == MatchStream::State::kError) return;
  for (;;) {
    size_t got = 0;
    // The stream's buffer takes every chunk; once it has decided, it only lends its room.
    if (!file->Read(stream->ChunkBuffer(), stream->ChunkSize(), &got).ok()) return;
    if (got == 0) break;
    hasher->Update(stream->ChunkBuffer(), got);
    if (state == MatchStream::State::kGoOn) state = stream->Push(got);
  }
  state = stream->End();
  Sha256Digest digest;
  if (state != MatchStream::State::kHit || file->Version() != *examined ||
      !hasher->Finish(digest.data())) {
    return;
  }
  if (settings_.known_good && settings_.known_good->count(digest) > 0) {
    outcome->known_good = true;
    outcome->hit = false;
  }
  outcome->digest = std::make_unique<Sha256Digest>(digest);
}

void ScanJob::ReportNotExamined(NotExamined item) {
  ++stats_.not_examined;
  if (settings_.progress) settings_.progress->OnNotExamined(item);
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
      FlushRecords();
    } catch (const std::exception&) {
    }
  }
}

void ScanJob::Scan() {
  unsigned threads = settings_.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (!settings_.log_path.empty()) {
    // A batch that a killed scan left cut short is completed before this scan's records follow.
    (void)platform_.CompleteAppends(settings_.log_path);
    log_known_ = platform_.GetFolderId(settings_.log_path, &log_id_);
  }
  log_existed_ = log_known_;
  const FileList* files = nullptr;
  OrderedPool<FileOutcome> pool(nullptr);
  // The examination begins while the folders are still being read: the list grows at the end,
  // and what is published of it is final.
  ScanListingStream listing(platform_, folder_, threads, settings_.exclude);
  files = &listing.files();
  listing.Start([&pool](size_t count, bool done) { pool.Publish(count, done); });
  // The workers read the list: they stop before it goes.
  struct StopWorkers {
    OrderedPool<FileOutcome>& pool;
    ~StopWorkers() { pool.Stop(); }
  } stop_workers{pool};

  // Folders that could not be read are reported at their place in list order.
  size_t next_problem = 0;
  auto report_folders_before = [&](size_t files_before) {
    const size_t published = listing.problems_published();
    for (; next_problem < published && listing.problem(next_problem).files_before <= files_before;
         ++next_problem) {
      ListingProblem& problem = listing.problem(next_problem);
      ReportNotExamined({std::move(problem.folder), true, std::move(problem.status)});
    }
  };
  bool listed_reported = false;
  auto report_listed = [&] {
    if (listed_reported || !pool.complete()) return;
    listed_reported = true;
    if (settings_.progress) settings_.progress->OnListed(files->size());
  };

  // Workers take the newest signature text published; a result found with an older one is
  // examined again here.
  std::shared_ptr<const Signatures> signatures;
  std::mutex published_mutex;
  std::shared_ptr<const Signatures> published;
  std::atomic<uint64_t> published_generation{0};
  // More workers and folder readers while the cores idle (a cold disk), up to eight per core;
  // only when the user left the number of threads to the scan. A warm scan gets none.
  const bool adaptive = settings_.threads == 0 && threads > 1;
  const unsigned max_workers = std::min(64u, 8 * threads);
  IdleCoreWatch idle_cores(platform_, threads);
  auto add_workers_while_cores_idle = [&] {
    if (!adaptive || pool.workers() == 0 || pool.workers() >= max_workers) return;
    if (!idle_cores.IdleTwice()) return;
    const unsigned more = std::min(pool.workers(), max_workers - pool.workers());
    pool.AddWorkers(more);
    listing.AddReaders(more);  // nothing once the walk has ended
  };

  MatchStream stream;
  const std::unique_ptr<FileOpener> opener = platform_.NewFileOpener();
  for (size_t i = 0;; ++i) {
    // Group commit: the records of hits that come one after another go to the log in one
    // append. The batch is written before any file that is not known to be a hit already (so
    // that the results are up to date whenever the signature text is read for a file that may
    // be no hit, and a log in the scanned tree holds every earlier record when its turn comes),
    // and when it is big or old. A result not there yet is waited for a moment first.
    if (pending_count_ > 0) {
      const bool full = pending_records_.size() >= kMaxBatchBytes ||
                        std::chrono::steady_clock::now() - batch_start_ >= kMaxBatchAge;
      const FileOutcome* next = full ? nullptr : pool.PeekWaiting(i, kBatchPatience);
      if (next == nullptr || !next->hit) FlushRecords();
    }
    using Take = OrderedPool<FileOutcome>::Take;
    Take listed;
    while ((listed = pool.AwaitListed(i, kClosedCheckInterval)) == Take::kTimedOut) {
      if (front_end_.IsClosed()) return FlushRecords();
    }
    report_listed();
    if (listed == Take::kEnd) break;
    report_folders_before(i);
    if (front_end_.IsClosed()) return FlushRecords();
    if (!signatures) {
      // The text for the first file; each later file asks again when its turn comes.
      signatures = CurrentSignatures();
      published = signatures;
      published_generation.store(signatures->generation);
      // One thread: this one examines every file itself, with no worker to hand over to.
      if (threads > 1) {
        pool.Start(threads, [&] {
          return [&, stream = std::make_shared<MatchStream>(),
                  opener = std::shared_ptr<FileOpener>(platform_.NewFileOpener()),
                  mine = std::shared_ptr<const Signatures>()](
                     size_t k, const std::atomic<bool>& stop) mutable {
            if (!mine || published_generation.load(std::memory_order_acquire) != mine->generation) {
              std::lock_guard<std::mutex> hold(published_mutex);
              mine = published;
            }
            try {
              return Examine(files->Path(k), files->KnownRegular(k), *mine, stream.get(),
                             opener.get(), &stop);
            } catch (const std::exception&) {
              // No memory for the path or the report: an outcome of no generation is examined
              // again on the job's thread, which tells what it finds.
              return FileOutcome{};
            }
          };
        });
      }
      idle_cores.Restart();
    }
    FileOutcome outcome;
    Take take;
    add_workers_while_cores_idle();
    while ((take = pool.Wait(i, kClosedCheckInterval, &outcome)) == Take::kTimedOut) {
      if (front_end_.IsClosed()) return FlushRecords();
      add_workers_while_cores_idle();
    }
    if (i > 0) {
      const uint64_t before = signatures->generation;
      signatures = CurrentSignatures();
      if (signatures->generation != before) {
        std::lock_guard<std::mutex> hold(published_mutex);
        published = signatures;
        published_generation.store(signatures->generation, std::memory_order_release);
      }
    }
    // Put together only for a file that needs it: most are done and no hit.
    Text path;
    bool examined_here = false;
    auto examine_here = [&] {
      path = files->Path(i);
      outcome = Examine(path, files->KnownRegular(i), *signatures, &stream, opener.get(), nullptr);
      examined_here = true;
    };
    if (take == Take::kYours || outcome.generation != signatures->generation) examine_here();
    // The hit log in the tree, under any name (a link, a hard link): a worker may have read it
    // before earlier records were written. It is read again with every earlier record in it, as
    // a scan that examines one file after another reads it.
    // A link to a log that this scan brought into being was dangling when a worker looked.
    const bool maybe_the_log =
        IsTheLog(outcome.file) ||
        (log_created_ && outcome.error && outcome.error->code() == Status::Code::kNotFound);
    if (maybe_the_log && (!examined_here || pending_count_ > 0)) {
      FlushRecords();
      examine_here();
    }
    if (!examined_here && (outcome.error || outcome.known_good || outcome.hit)) {
      path = files->Path(i);
    }
    stats_.bytes_examined += outcome.bytes;
    if (outcome.error) {
      ReportNotExamined({path, false, std::move(*outcome.error)});
    } else {
      ++stats_.files_examined;
    }
    if (settings_.progress) settings_.progress->OnExamined(outcome.bytes);
    if (outcome.known_good) {
      ++stats_.known_good;
      if (settings_.progress) settings_.progress->OnKnownGood(path, DigestHex(*outcome.digest));
    }
    if (outcome.hit) {
      if (outcome.details && outcome.details->only_thorough) ++stats_.only_thorough_hits;
      if (settings_.progress) {
        settings_.progress->OnHit(path, want_details_ ? outcome.details.get() : nullptr);
        if (settings_.hash_hits && outcome.digest) {
          settings_.progress->OnHitDigest(path, DigestHex(*outcome.digest));
        }
      }
      ShowHit(path);
    }
  }
  FlushRecords();
  report_folders_before(static_cast<size_t>(-1));
  stats_.files_listed = files->size();
  stats_.folders_listed = listing.folders();
  stats_.excluded = listing.excluded();
  if (front_end_.IsClosed()) return;
  front_end_.ShowNotice(Text(platform_.Local(kScanCompleteNotice)));
  if (front_end_.IsClosed() || settings_.log_path.empty()) return;
  front_end_.OpenWithShell(settings_.log_path);
}

bool ScanJob::FileHasSignature(const Text& path) {
  const std::shared_ptr<const Signatures> signatures = CurrentSignatures();
  MatchStream stream;
  return Examine(path, false, *signatures, &stream, platform_.NewFileOpener().get(), nullptr).hit;
}

void ScanJob::RecordHit(const Text& path) {
  ShowHit(path);
  FlushRecords();
}

bool ScanJob::IsTheLog(const FolderId& file) const { return log_known_ && file == log_id_; }

void ScanJob::ShowHit(const Text& path) {
  // The results and the log are read line by line: a name with a line break or a terminal code
  // in it must not read as another path there.
  const Text hit_line = ConcatText({kLineBreak, QuoteForDisplay(path)});
  front_end_.AppendToResults(hit_line);
  ++stats_.hits;
  if (pending_count_++ == 0) batch_start_ = std::chrono::steady_clock::now();
  if (!settings_.log_path.empty()) {
    pending_records_ += TextToBytes(hit_line);
    pending_ends_.push_back(pending_records_.size());
  }
}

void ScanJob::FlushRecords() {
  if (pending_count_ == 0) return;
  front_end_.FlushResults();
  if (pending_records_.empty()) {
    pending_count_ = 0;
    return;
  }
  AppendNote note;
  const Status status =
      platform_.AppendRecords(settings_.log_path, pending_records_, pending_ends_, &note);
  if (note.identified) {
    log_known_ = true;
    log_id_ = note.file;
  } else if (!log_known_) {
    log_known_ = platform_.GetFolderId(settings_.log_path, &log_id_);
  }
  if (status.ok() && !log_existed_) log_created_ = true;
  if (note.lock_not_had && !lock_reported_) {
    lock_reported_ = true;
    if (settings_.progress) settings_.progress->OnLogLocked(settings_.log_path);
  }
  if (!status.ok()) {
    stats_.log_failures += pending_count_;
    for (uint64_t k = 0; settings_.progress && k < pending_count_; ++k) {
      settings_.progress->OnLogWriteFailed(settings_.log_path, status);
    }
  }
  pending_records_.clear();
  pending_ends_.clear();
  pending_count_ = 0;
}

}  // namespace quarnel
