/*
 * Keeps one scan's hit log: Begin learns the log's identity, or makes a missing log inside the
 * folder about to be walked, before the first record. Add queues each record and where it ends,
 * and Commit has the sink show the hits before appending the whole batch in one call. MustReread
 * reads the identity and the created flag that Begin and Commit set.
 */
#include "engine/scan/hit_log.h"

#include "engine/platform/platform_helpers.h"

namespace quarnel {

HitLog::HitLog(Platform& platform, const Text& log_path, ScanSink& sink, uint64_t* failures)
    : platform_(platform), log_path_(log_path), sink_(sink), failures_(failures) {}

void HitLog::Begin(const Text& folder) {
  // No log: every identity flag stays false, so MustReread is always false.
  if (log_path_.empty()) return;
  (void)platform_.CompleteAppends(log_path_);
  log_known_ = platform_.GetFolderId(log_path_, &log_id_);
  log_existed_ = log_known_;
  // An existing log, or a missing one outside the walked folder, is left alone; only a missing log
  // inside it is made now.
  if (log_known_ || folder.empty() || !LiesWithin(platform_, log_path_, folder)) return;
  // No bytes: a failure here is told with the first record, if any.
  AppendNote note;
  if (!platform_.AppendRecords(log_path_, {}, {}, &note).ok()) return;
  log_created_ = true;
  if (note.identified) {
    log_known_ = true;
    log_id_ = note.file;
  } else {
    log_known_ = platform_.GetFolderId(log_path_, &log_id_);
  }
}

void HitLog::Add(const Text& record) {
  // The batch's age counts from its first hit; hits are counted even with no log, so Commit still
  // flushes the sink.
  if (pending_count_++ == 0) batch_start_ = std::chrono::steady_clock::now();
  if (!log_path_.empty()) {
    pending_records_ += TextToBytes(record);
    pending_ends_.push_back(pending_records_.size());
  }
}

bool HitLog::Due() const {
  return pending_records_.size() >= BatchPolicy::kMaxRecordBytes ||
         std::chrono::steady_clock::now() - batch_start_ >= BatchPolicy::kMaxRecordAge;
}

void HitLog::Commit() {
  if (pending_count_ == 0) return;
  sink_.FlushResults();
  if (pending_records_.empty()) {
    pending_count_ = 0;
    return;
  }
  AppendNote note;
  const Status status = platform_.AppendRecords(log_path_, pending_records_, pending_ends_, &note);
  if (note.identified) {
    log_known_ = true;
    log_id_ = note.file;
  } else if (!log_known_) {
    log_known_ = platform_.GetFolderId(log_path_, &log_id_);
  }
  if (status.ok() && !log_existed_) log_created_ = true;
  if (note.lock_not_had && !lock_reported_) {
    lock_reported_ = true;
    sink_.OnLogLocked(log_path_);
  }
  if (!status.ok()) {
    *failures_ += pending_count_;
    // Each waiting record gets its own report: three records in a failed append mean three calls,
    // and *failures grows by 3.
    for (uint64_t k = 0; k < pending_count_; ++k) {
      sink_.OnLogWriteFailed(log_path_, status);
    }
  }
  pending_records_.clear();
  pending_ends_.clear();
  pending_count_ = 0;
}

bool HitLog::MustReread(const FolderId& file, const Status* error, bool read_here) const {
  const bool dangling = error && (error->code() == Status::Code::kNotFound ||
                                  error->code() == Status::Code::kDanglingLink);
  const bool refused = error && error->code() == Status::Code::kPermissionDenied;
  const bool maybe_the_log =
      (log_known_ && (file == log_id_ || refused)) || (log_created_ && dangling);
  // read_here: the job read the file after the last commit, so it is stale only when records still
  // wait.
  return maybe_the_log && (!read_here || pending_count_ > 0);
}

}  // namespace quarnel
