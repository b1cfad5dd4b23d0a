// One scan from start to end: list every file below a folder, decide for each whether its text
// holds a signature line, tell each hit to the front end's sink and record it in the hit log, then
// tell the sink that the scan is done.
//
// Files are examined on every core, but everything the user sees happens on the thread that
// calls Run(), in list order: the sink's events and the log come out exactly as from a scan that
// examines one file after another.
#ifndef QUARNEL_ENGINE_SCAN_SCAN_JOB_H_
#define QUARNEL_ENGINE_SCAN_SCAN_JOB_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/scan/examiner.h"
#include "engine/scan/front_end.h"
#include "engine/scan/known_good.h"
#include "engine/walk/exclude.h"

namespace quarnel {

class PatternSet;

struct ScanSettings {
  // Where hit records are appended; empty writes no log.
  Text log_path;
  // Threads that examine files: 0 means one per core; 1 examines every file on the calling thread.
  unsigned threads = 0;
  // A line counts at every byte offset of the whole file, zero bytes included, instead of the
  // exact rules (text ends at a zero byte, lines begin at character starts). Hits that only this
  // finds are told apart in their details and counted.
  bool thorough = false;
  // ASCII letters match either case.
  bool ignore_case = false;
  // Regular expressions searched with the front end's lines, after them in the list.
  TextList patterns = {};
  // Optional: the lines and patterns compiled already (SearchSettings::compiled).
  std::shared_ptr<const PatternSet> compiled_patterns = nullptr;
  // Files and folders left out of the listing on purpose (only counted).
  ExcludeRules exclude = {};
  // When not empty, the job lists exactly these files, each as given, in this order, instead of
  // walking the folder, which then only names the run (quarnel-scan's file operands).
  TextList files = {};
  // Folders on another file system than the scanned folder's are not entered (reported as not
  // examined for that reason).
  bool one_file_system = false;
  // Links found in the walk are followed (cycles and folders reached twice told, not entered);
  // when false, none is, each reported as not examined (kLinkNotFollowed).
  bool follow_links = true;
  // Files larger than this many bytes are not read (reported as not examined); 0: no limit.
  uint64_t max_file_size = 0;
  // Digests of files known to be good: a hit whose whole content has one of them is no hit
  // (told to the sink as such). Null or empty: none.
  std::shared_ptr<const KnownGoodSet> known_good = nullptr;
  // Each hit's SHA-256 is told with it (for a known-good list to save).
  bool hash_hits = false;
  // Rules that examine the files no signature hits (engine/detect); null: none. A file that only
  // they hit is a hit like any other, told with its rule (ScanHit::rule).
  std::shared_ptr<const RuleSet> rules = nullptr;
  // Hits told by earlier scans of a watch: a file at a version told before is no hit again.
  // Null: every hit is told.
  std::shared_ptr<ToldHits> told_hits = nullptr;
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

  // Adds another scan's figures (a run of several scans, a watch).
  void Add(const ScanStats& other);
};

// How many of `wanted` threads (0: one per core) a scan can have now: each holds descriptors,
// reserved from the platform's budget (Platform::Descriptors) while the scan runs; 0 when not even
// one can. A scan is given no more; a front end tells the user before it lowers what was asked.
unsigned ThreadsServed(Platform& platform, unsigned wanted);

class HitLog;
class SignaturePublisher;

class ScanJob {
 public:
  // folder is copied here, when the job is made: a later drop cannot change it. platform and
  // front_end must outlive the job.
  ScanJob(Platform& platform, Text folder, ScanFrontEnd& front_end, ScanSettings settings);
  ~ScanJob();

  // Runs the whole job; returns when it is done. Calls the front end only on the calling thread.
  // Returns early, quietly, when the front end closes; and when memory runs out, after reporting
  // the scanned folder as not examined for that reason where it can.
  void Run();

  // Tests only: true when the file's text (its bytes before the first zero byte) holds one line
  // of the signature text, which is read anew, after the file. Calling thread only.
  bool TEST_FileHasSignature(const Text& path);

  const ScanStats& stats() const { return stats_; }

 private:
  struct Session;
  enum class Turn;

  void ReportNotExamined(NotExamined item);
  // Run's work; throws std::bad_alloc when memory runs out on the calling thread.
  void Scan();
  // The steps of one file's turn in Scan's loop, in order.
  Turn AwaitTurn(Session& session, size_t i);
  void StartWorkers(Session& session);
  bool AwaitOutcome(Session& session, size_t i, FileOutcome* outcome, bool* yours);
  Text Settle(Session& session, size_t i, bool yours, FileOutcome* outcome);
  void Tell(Text path, FileOutcome& outcome);
  void Finish(Session& session);

  Platform& platform_;
  const Text folder_;
  const bool want_details_;
  ScanFrontEnd& front_end_;
  const ScanSettings settings_;
  const Examiner examiner_;
  ScanStats stats_;
  const std::unique_ptr<SignaturePublisher> signatures_;
  const std::unique_ptr<HitLog> log_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_SCAN_JOB_H_
