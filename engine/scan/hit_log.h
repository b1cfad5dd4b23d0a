// The hit log as one scan writes it: each hit's record waits for the next group commit, which has
// the sink show the hits first and then appends every waiting record in one append. Tells the log
// by its identity, whatever name a file is reached by, and reports a lock it could not have once
// and each record it could not write.
//
// The job's thread only.
#ifndef QUARNEL_ENGINE_SCAN_HIT_LOG_H_
#define QUARNEL_ENGINE_SCAN_HIT_LOG_H_

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/scan/batch_policy.h"
#include "engine/scan/front_end.h"

namespace quarnel {

class HitLog {
 public:
  // log_path empty: hits are only shown. *failures counts the records that could not be written.
  // Everything given must outlive this.
  HitLog(Platform& platform, const Text& log_path, ScanSink& sink, uint64_t* failures);

  // Before the scan's first record: a batch that a killed scan left cut short is completed, and
  // the log's identity is learnt when it exists. A missing log that lies in folder, the folder
  // about to be walked (empty: none), is made empty now: the walk lists it whatever the timing
  // of the first hit, and it is examined as a log that was there.
  void Begin(const Text& folder);

  // The record of a hit just told to the sink (a path, quoted for display, after a line break)
  // waits for the next commit.
  void Add(const Text& record);

  // Group commit: the records of hits that come one after another go to the log in one append.
  // The batch is written before any file that is not known to be a hit already (so that the
  // results are up to date whenever the signature text is read for a file that may be no hit,
  // and a log in the scanned tree holds every earlier record when its turn comes), and when it
  // is big or old. next_is_hit(patience) tells whether the next file's result is a hit, waiting
  // that long for it.
  template <class NextIsHit>
  void CommitBeforeNextFile(NextIsHit next_is_hit) {
    if (pending_count_ == 0) return;
    if (Due() || !next_is_hit(BatchPolicy::kRecordPatience)) Commit();
  }

  // Has the sink show the hits, then appends the waiting records to the log, in one append under
  // one lock.
  void Commit();

  // A file opened as `file`, or not found (error), may be the log read before every earlier
  // record was in it: under any name (a link, a hard link), or through a link to a log that this
  // scan brought into being, which was dangling when a worker looked; or refused to a worker (where
  // an open for reading shuts writers out, as on Windows, the log refuses readers while this scan
  // appends to it, and the other way round). True when it is to be read
  // again after a Commit, as a scan that examines one file after another reads it. read_here: the
  // job read it itself, after the commit before it.
  bool MustReread(const FolderId& file, const Status* error, bool read_here) const;

 private:
  // The batch holds records big or old enough to go whatever follows.
  bool Due() const;

  Platform& platform_;
  const Text& log_path_;
  ScanSink& sink_;
  uint64_t* const failures_;
  bool lock_reported_ = false;
  // Hits told since the last commit, and their records, waiting for the log.
  Text pending_records_;
  std::vector<size_t> pending_ends_;  // where each of them ends
  uint64_t pending_count_ = 0;
  std::chrono::steady_clock::time_point batch_start_;  // when the first of them was shown
  // The log's identity, once it is known to exist.
  bool log_known_ = false;
  FolderId log_id_;
  bool log_existed_ = false;  // when the scan began
  bool log_created_ = false;  // by this scan: before the walk, or by its records
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_HIT_LOG_H_
