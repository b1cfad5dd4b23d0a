// One scan from start to end: list every file below a folder, decide for each whether its text
// holds a signature line, record each hit in the results view and the hit log, then show the
// completion notice and open the log.
//
// Files are examined on every core, but everything the user sees happens on the thread that
// calls Run(), in list order: the results, the log and the progress reports come out exactly as
// from a scan that examines one file after another.
#ifndef QUARNEL_ENGINE_SCAN_SCAN_JOB_H_
#define QUARNEL_ENGINE_SCAN_SCAN_JOB_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/scan/front_end.h"
#include "engine/scan/known_good.h"
#include "engine/walk/exclude.h"

namespace quarnel {

struct ScanSettings {
  // Where hit records are appended; empty writes no log.
  Text log_path;
  // Optional; must outlive the job.
  ScanProgress* progress = nullptr;
  // Threads that examine files: 0 means one per core; 1 examines every file on the calling thread.
  unsigned threads = 0;
  // A line counts at every byte offset of the whole file, zero bytes included, instead of the
  // exact rules (text ends at a zero byte, lines begin at character starts). Hits that only this
  // finds are told apart in their details and counted.
  bool thorough = false;
  // Files and folders left out of the listing on purpose (only counted).
  ExcludeRules exclude = {};
  // Digests of files known to be good: a hit whose whole content has one of them is no hit
  // (reported through ScanProgress::OnKnownGood). Null or empty: none.
  std::shared_ptr<const KnownGoodSet> known_good = nullptr;
  // Each hit's SHA-256 is given to ScanProgress::OnHitDigest (for a known-good list to save).
  bool hash_hits = false;
};

struct ScanStats {
  // Folders whose content was listed, the scanned one included.
  uint64_t folders_listed = 0;
  uint64_t files_listed = 0;
  // Files read to their end or to their first hit; those not examined are not among them.
  uint64_t files_examined = 0;
  // Bytes read to decide: a file's reading stops at its first zero byte or first hit.
  uint64_t bytes_examined = 0;
  uint64_t hits = 0;
  // Would-be hits whose content is known to be good: not counted among the hits.
  uint64_t known_good = 0;
  // Hits of the thorough search where the exact rules find no line.
  uint64_t only_thorough_hits = 0;
  uint64_t log_failures = 0;
  // What the exclude rules left out, by pattern.
  ExcludeCounts excluded;
  // Files and folders reported as not examined (files_listed = files_examined + the files among
  // them).
  uint64_t not_examined = 0;
};

class ScanJob {
 public:
  // folder is copied here, when the job is made: a later drop cannot change it. platform and
  // front_end must outlive the job.
  ScanJob(Platform& platform, Text folder, ScanFrontEnd& front_end, ScanSettings settings);
  ~ScanJob();

  // Runs the whole job; returns when it is done. Calls the front end and the progress only on
  // the calling thread. Returns early, quietly, when the front end closes; and when memory runs
  // out, after reporting the scanned folder as not examined for that reason where it can.
  void Run();

  // True when the file's text (its bytes before the first zero byte) holds one line of the
  // signature text, which is read anew, after the file. Calling thread only.
  bool FileHasSignature(const Text& path);

  // Adds "\r\n" + path to the results, then appends the same bytes to the log as one record. A
  // path with control bytes is shown quoted as a shell would read it (QuoteForDisplay).
  // Calling thread only.
  void RecordHit(const Text& path);

  const ScanStats& stats() const { return stats_; }

 private:
  struct Signatures;
  struct FileOutcome;

  // The matcher for the front end's current text; reads the text only when its revision moved
  // (always for the first file). Returns the same object while the text stays the same.
  std::shared_ptr<const Signatures> CurrentSignatures();
  FileOutcome Examine(const Text& path, bool known_regular, const Signatures& signatures,
                      class MatchStream* stream, class FileOpener* opener,
                      const std::atomic<bool>* stop);
  void HashHit(const Text& path, const Signatures& signatures, const FileVersion* examined,
               class MatchStream* stream, FileOutcome* outcome);
  void ReportNotExamined(NotExamined item);
  // Run's work; throws std::bad_alloc when memory runs out on the calling thread.
  void Scan();
  // RecordHit's first half: the results get the hit line, the log's record waits in the batch.
  void ShowHit(const Text& path);
  // Appends the waiting records to the log, in one append under one lock.
  void FlushRecords();
  // True when file is the hit log as last seen (its identity, not its name).
  bool IsTheLog(const FolderId& file) const;

  Platform& platform_;
  const Text folder_;
  const bool want_details_;
  ScanFrontEnd& front_end_;
  const ScanSettings settings_;
  ScanStats stats_;
  std::shared_ptr<const Signatures> signatures_;
  uint64_t revision_ = 0;
  bool lock_reported_ = false;
  // Hits given to the results since the last flush, and their records, waiting for the log.
  Text pending_records_;
  std::vector<size_t> pending_ends_;  // where each of them ends
  uint64_t pending_count_ = 0;
  // The log's identity, once it is known to exist.
  bool log_known_ = false;
  FolderId log_id_;
  bool log_existed_ = false;                           // when the scan began
  bool log_created_ = false;                           // by this scan's records
  std::chrono::steady_clock::time_point batch_start_;  // when the first of them was shown
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_SCAN_JOB_H_
