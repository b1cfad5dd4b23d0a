// One file's examination: open it, search its text in chunks, and for a hit find its digest, the
// known-good verdict and the deciding line. With rules, a file the signatures do not hit is
// examined by them too (engine/detect/detector.h), in the bytes kept as it was read. Built once
// per scan and shared by every thread; each thread brings its own scratch and opener.
#ifndef QUARNEL_ENGINE_SCAN_EXAMINER_H_
#define QUARNEL_ENGINE_SCAN_EXAMINER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/detect/detector.h"
#include "engine/detect/rule_set.h"
#include "engine/match/match_stream.h"
#include "engine/match/signatures.h"
#include "engine/platform/platform.h"
#include "engine/scan/known_good.h"
#include "engine/scan/signature_publisher.h"
#include "engine/scan/told_hits.h"

namespace quarnel {

// What examining one file gave. Small: a scan holds one per listed file.
struct FileOutcome {
  bool hit = false;
  uint32_t rule = kNoRule;  // a hit by a rule: its index in the rule set
  uint64_t bytes = 0;
  uint64_t generation = 0;               // of the signature text it was searched with
  std::unique_ptr<Status> error;         // set when the file was not examined
  std::unique_ptr<HitDetails> details;   // set for a hit when they are wanted
  bool known_good = false;               // a would-be hit whose content is known to be good
  std::unique_ptr<Sha256Digest> digest;  // a hit's, when asked for
  FolderId file;                         // what was opened: the hit log is told by it

  static constexpr uint32_t kNoRule = UINT32_MAX;
};

// A file's first bytes that the rules see; the rest is read for the signatures alone.
inline constexpr uint64_t kMaxRuleBytes = 32 * 1024 * 1024;

// The bytes of a file that the rules will see, gathered as it is read: only from the chunk that
// shows the "<?" of a PHP open tag on, since a file without one gives the rules nothing to look
// at. When bytes before that chunk were passed by, the file is read again for them.
class RuleBytes {
 public:
  void Begin();
  // The next n bytes of the file.
  void Take(const char* data, size_t n);
  // Whether the next bytes are still for the rules.
  bool Wants() const { return seen_ < kMaxRuleBytes; }
  bool tagged() const { return tagged_; }
  bool passed_by() const { return tagged_ && passed_; }
  ByteBuffer& bytes() { return kept_; }
  // Gives back the room a large file took, once its rules have run.
  void Release();

 private:
  ByteBuffer kept_;
  uint64_t seen_ = 0;
  bool tagged_ = false;
  bool passed_ = false;
  char last_ = 0;
};

// What one thread keeps from file to file: its search stream, and with rules the bytes of the
// file being read and the rules' working memory.
struct ExamineScratch {
  MatchStream stream;
  RuleBytes rule_bytes;
  RuleScratch rules;
};

// How each file is examined, fixed for the whole scan.
struct ExamineSettings {
  // Files larger than this many bytes are not read; 0: no limit.
  uint64_t max_file_size = 0;
  // Every byte offset counts (ScanSettings::thorough); a hit then always gets its details.
  bool thorough = false;
  // A hit gets its deciding line.
  bool details = false;
  // A hit gets its digest.
  bool hash_hits = false;
  // A hit whose digest is here is no hit. Null or empty: none.
  std::shared_ptr<const KnownGoodSet> known_good = nullptr;
  // Rules for the files the signatures do not hit; null: none.
  std::shared_ptr<const RuleSet> rules = nullptr;
  // Hits told by other scans, and this scan's number among them: a file at a version told
  // before is no hit here. Null: every hit is told.
  std::shared_ptr<ToldHits> told = nullptr;
  uint64_t scan = 0;
};

class Examiner {
 public:
  // platform must outlive this.
  Examiner(Platform& platform, ExamineSettings settings)
      : platform_(platform), settings_(std::move(settings)) {}

  // Reads the file in chunks through the scratch's stream until its text ends, a line is found or
  // stop (may be null) is set; with rules, on to the file's end or kMaxRuleBytes, then the rules
  // decide when no line did. A file that cannot be opened or read reads as empty: no hit, and the
  // outcome says why; once stop is set the outcome is never taken. Any thread, each with its own
  // scratch and opener; throws nothing: a worker that threw would end the program.
  // announced_at: the file's place in the run last announced to opener, which then finds what
  // it prepared without a look at the path; kNotAnnounced where it has none.
  FileOutcome Examine(const Text& path, bool known_regular, const ScanSignatures& signatures,
                      ExamineScratch* scratch, FileOpener* opener, const std::atomic<bool>* stop,
                      size_t announced_at = kNotAnnounced) const;

  static constexpr size_t kNotAnnounced = SIZE_MAX;

 private:
  bool SearchFile(ReadableFile& file, const ScanSignatures& signatures, ExamineScratch* scratch,
                  const std::atomic<bool>* stop, FileOutcome* outcome, Status* status) const;
  bool ApplyRules(const Text& path, ExamineScratch* scratch, FileOutcome* outcome, RuleHit* hit,
                  Status* status) const;
  void LookCloser(const Text& path, const ScanSignatures& signatures,
                  std::unique_ptr<ReadableFile> file, MatchStream* stream, const RuleHit* rule_hit,
                  FileOutcome* outcome) const;
  bool HashHit(const Text& path, const ScanSignatures& signatures, const FileVersion* examined,
               bool by_rule, MatchStream* stream, ByteBuffer* keep, FileOutcome* outcome) const;
  void FindDetails(const ScanSignatures& signatures, const ByteBuffer& bytes,
                   FileOutcome* outcome) const;
  void RuleDetails(const RuleHit& hit, FileOutcome* outcome) const;
  // A hit gets its details: the sink wants them, or the thorough search tells its hits apart.
  bool Detailed() const { return settings_.details || settings_.thorough; }

  Platform& platform_;
  const ExamineSettings settings_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_EXAMINER_H_
