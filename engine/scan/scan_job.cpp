#include "engine/scan/scan_job.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <thread>

#include "engine/base/byte_size.h"
#include "engine/base/shell_quote.h"
#include "engine/match/match_stream.h"
#include "engine/match/matcher.h"
#include "engine/match/signatures.h"
#include "engine/platform/platform.h"
#include "engine/scan/file_ops.h"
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

// A hit file up to this size is kept in memory while it is hashed, and its deciding line is
// found in the same bytes; a bigger one is read once more for it.
constexpr uint64_t kMaxKeptBytes = 64 * 1024 * 1024;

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

}  // namespace

unsigned ThreadsServed(Platform& platform, unsigned wanted) {
  if (wanted == 0) wanted = std::max(1u, std::thread::hardware_concurrency());
  return ThreadDescriptors(platform.Descriptors()).Reserve(wanted);
}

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

// One run of Scan: the listing as it grows, the workers that examine it ahead of the job's
// thread, and what the job keeps to examine files itself.
struct ScanJob::Session {
  Session(Platform& platform, const Text& folder, unsigned threads_in, const ScanSettings& settings,
          std::function<void(NotExamined)> not_examined)
      : descriptors(platform.Descriptors()),
        // The first thread runs even when its descriptors could not be reserved: its opens then
        // wait for what other scans give back.
        threads(std::max(1u, descriptors.Reserve(threads_in))),
        pool(nullptr),
        listing(platform, folder, threads, settings.exclude, settings.files,
                settings.one_file_system),
        files(listing.files()),
        stop_workers{pool},
        reports(listing, settings.progress, std::move(not_examined)),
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
  MatchStream stream;
  const std::unique_ptr<FileOpener> opener;
};

enum class ScanJob::Turn { kFile, kEnd, kClosed };

ScanJob::ScanJob(Platform& platform, Text folder, ScanFrontEnd& front_end, ScanSettings settings)
    : platform_(platform),
      folder_(std::move(folder)),
      want_details_(settings.progress != nullptr && settings.progress->WantsHitDetails()),
      front_end_(front_end),
      settings_(std::move(settings)),
      signatures_(std::make_unique<SignaturePublisher>(
          front_end_, SearchSettings{settings_.thorough, settings_.ignore_case, settings_.patterns,
                                     settings_.compiled_patterns})),
      log_(std::make_unique<HitLog>(platform_, settings_.log_path, front_end_, settings_.progress,
                                    &stats_.log_failures)) {}

ScanJob::~ScanJob() = default;

// Reads the file in chunks through stream until its text ends, a line is found or stop is set.
// A file that cannot be opened or read reads as empty: no hit, and the outcome says why. Runs on
// any thread and throws nothing: a worker that threw would end the program.
ScanJob::FileOutcome ScanJob::Examine(const Text& path, bool known_regular,
                                      const ScanSignatures& signatures, MatchStream* stream,
                                      FileOpener* opener, const std::atomic<bool>* stop) {
  FileOutcome outcome;
  outcome.generation = signatures.generation;
  if (signatures.matcher.never_matches()) return outcome;  // nothing to find: no need to read
  Status status;
  try {
    std::unique_ptr<ReadableFile> file;
    status = opener->Open(path, known_regular, &file);
    // The size the opening told: a file too large for the user's limit is never read.
    if (status.ok() && settings_.max_file_size > 0 && file->Size() > settings_.max_file_size) {
      status =
          Status(Status::Code::kTooLarge, 0, "larger than " + SizeText(settings_.max_file_size));
    } else if (status.ok()) {
      if (!SearchFile(*file, signatures, stream, stop, &outcome, &status)) return outcome;
      if (outcome.hit) LookCloser(path, signatures, std::move(file), stream, &outcome);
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

// Examine's search of the opened file. False when stop was set: the result is never taken.
bool ScanJob::SearchFile(ReadableFile& file, const ScanSignatures& signatures, MatchStream* stream,
                         const std::atomic<bool>* stop, FileOutcome* outcome, Status* status) {
  const FileVersion opened = file.OpenedVersion();
  outcome->file = FolderId{opened.device, opened.id};
  // Like a whole-file read, take the size once: bytes appended meanwhile are not part of it.
  uint64_t left = file.Size();
  MatchStream::State state = stream->Begin(signatures.matcher);
  while (left > 0 && state == MatchStream::State::kGoOn) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(stream->ChunkSize(), left));
    size_t got = 0;
    *status = file.Read(stream->ChunkBuffer(), want, &got);
    if (!status->ok()) break;
    if (got == 0) break;  // shrank since it was opened: keep what was delivered
    outcome->bytes += got;
    left -= got;
    state = stream->Push(got);
  }
  if (status->ok()) {
    state = stream->End();
    // The search itself could not be had (no memory for its tables or scratch space).
    if (state == MatchStream::State::kError) *status = MakeStatus(Status::Code::kOutOfMemory);
    outcome->hit = state == MatchStream::State::kHit;
  }
  return true;
}

// A hit's digest and known-good verdict, then which line decided, by the plain rules over the
// whole text: hits only pay for them. The bytes hashed are the bytes searched for that line
// when they could be kept; otherwise the file is read once more for it.
void ScanJob::LookCloser(const Text& path, const ScanSignatures& signatures,
                         std::unique_ptr<ReadableFile> file, MatchStream* stream,
                         FileOutcome* outcome) {
  const bool hashed =
      settings_.hash_hits || (settings_.known_good && !settings_.known_good->empty());
  const bool detailed = want_details_ || settings_.thorough;
  ByteBuffer bytes;
  bool kept = false;
  if (hashed) {
    const FileVersion examined = file->OpenedVersion();
    const bool steady = examined == file->Version();
    const bool keep = detailed && file->Size() <= kMaxKeptBytes;
    file.reset();
    kept = HashHit(path, signatures, steady ? &examined : nullptr, stream, keep ? &bytes : nullptr,
                   outcome);
  }
  file.reset();
  if (!outcome->hit || !detailed) return;
  Status why;
  if (!kept) bytes = ReadWholeFile(platform_, path, &why);
  auto details = std::make_unique<HitDetails>();
  const bool thorough = settings_.thorough;
  const DecidingExtras extras{signatures.ignore_case, &signatures.patterns,
                              signatures.matcher.pattern_set()};
  if (why.ok() && FindDecidingLine(thorough ? bytes : BytesToText(bytes), signatures.lines,
                                   details.get(), thorough, extras)) {
    HitDetails exact;
    details->only_thorough =
        thorough && !FindDecidingLine(BytesToText(bytes), signatures.lines, &exact, false, extras);
    outcome->details = std::move(details);
  }
}

// Reads a hit file once more, hashing every byte and searching them again. A verdict rests only on
// bytes that were both searched and hashed, from a file whose version stayed what it was while it
// was examined (examined, null when it moved): otherwise the file stays a hit, without digest.
// keep, when given, gets every byte read, up to kMaxKeptBytes; true when it holds the whole file
// at the version examined.
bool ScanJob::HashHit(const Text& path, const ScanSignatures& signatures,
                      const FileVersion* examined, MatchStream* stream, ByteBuffer* keep,
                      FileOutcome* outcome) {
  if (examined == nullptr) return false;
  std::unique_ptr<ReadableFile> file;
  if (!platform_.OpenForRead(path, false, &file).ok()) return false;
  std::unique_ptr<Sha256Hasher> hasher = platform_.NewSha256();
  if (!hasher || file->OpenedVersion() != *examined) return false;
  MatchStream::State state = stream->Begin(signatures.matcher);
  if (state == MatchStream::State::kError) return false;
  for (;;) {
    size_t got = 0;
    // The stream's buffer takes every chunk; once it has decided, it only lends its room.
    if (!file->Read(stream->ChunkBuffer(), stream->ChunkSize(), &got).ok()) return false;
    if (got == 0) break;
    hasher->Update(stream->ChunkBuffer(), got);
    // Kept bytes are a saving, never a failure: without room for them the file is read again.
    if (keep != nullptr && keep->size() + got <= kMaxKeptBytes) {
      try {
        keep->append(stream->ChunkBuffer(), got);
      } catch (const std::bad_alloc&) {
        keep = nullptr;
      }
    } else {
      keep = nullptr;
    }
    if (state == MatchStream::State::kGoOn) state = stream->Push(got);
  }
  state = stream->End();
  const bool steady = file->Version() == *examined;
  Sha256Digest digest;
  if (state != MatchStream::State::kHit || !steady || !hasher->Finish(digest.data())) {
    return keep != nullptr && steady;
  }
  if (settings_.known_good && settings_.known_good->count(digest) > 0) {
    outcome->known_good = true;
    outcome->hit = false;
  }
  outcome->digest = std::make_unique<Sha256Digest>(digest);
  return keep != nullptr;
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
  Session session(platform_, folder_, threads, settings_,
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
    const Text path = Settle(session, i, yours, &outcome);
    Tell(path, outcome);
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
    session.pool.Start(session.threads, [this, &files = session.files] {
      return [this, &files, stream = std::make_shared<MatchStream>(),
              opener = std::shared_ptr<FileOpener>(platform_.NewFileOpener()),
              mine = std::shared_ptr<const ScanSignatures>(), announced_end = size_t{0}](
                 size_t k, size_t run_end, const std::atomic<bool>& stop) mutable {
        signatures_->TakeNewest(&mine);
        try {
          if (k >= announced_end) {
            // A new run: its files are opened and read together where the platform can.
            std::vector<FileToOpen> run;
            run.reserve(run_end - k);
            for (size_t j = k; j < run_end; ++j)
              run.push_back({files.Path(j), files.KnownRegular(j)});
            opener->Announce(std::move(run));
            announced_end = run_end;
          }
          return Examine(files.Path(k), files.KnownRegular(k), *mine, stream.get(), opener.get(),
                         &stop);
        } catch (const std::exception&) {
          // No memory for the path or the report: an outcome of no generation is examined
          // again on the job's thread, which tells what it finds.
          return FileOutcome{};
        }
      };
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
    *outcome = Examine(path, session.files.KnownRegular(i), signatures, &session.stream,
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
void ScanJob::Tell(const Text& path, FileOutcome& outcome) {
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
  if (!outcome.hit) return;
  if (outcome.details && outcome.details->only_thorough) ++stats_.only_thorough_hits;
  if (settings_.progress) {
    // The digest first, so that a front end prints the hit with it (--json, --baseline).
    if (settings_.hash_hits && outcome.digest) {
      settings_.progress->OnHitDigest(path, DigestHex(*outcome.digest));
    }
    settings_.progress->OnHit(path, want_details_ ? outcome.details.get() : nullptr);
  }
  ShowHit(path);
}

// The list has ended: the last records, the folders reported after the last file, the counts,
// then the notice and the log opened.
void ScanJob::Finish(Session& session) {
  log_->Commit();
  session.reports.FoldersBefore(static_cast<size_t>(-1));
  stats_.files_listed = session.files.size();
  stats_.folders_listed = session.listing.folders();
  stats_.excluded = session.listing.excluded();
  if (front_end_.IsClosed()) return;
  front_end_.ShowNotice(Text(platform_.Local(kScanCompleteNotice)));
  if (front_end_.IsClosed() || settings_.log_path.empty()) return;
  front_end_.OpenWithShell(settings_.log_path);
}

bool ScanJob::TEST_FileHasSignature(const Text& path) {
  const std::shared_ptr<const ScanSignatures> signatures = signatures_->Refresh();
  MatchStream stream;
  return Examine(path, false, *signatures, &stream, platform_.NewFileOpener().get(), nullptr).hit;
}

void ScanJob::ShowHit(const Text& path) {
  // The results and the log are read line by line: a name with a line break or a terminal code
  // in it must not read as another path there.
  ++stats_.hits;
  log_->Add(ConcatText({kLineBreak, QuoteForDisplay(path)}));
}

}  // namespace quarnel
