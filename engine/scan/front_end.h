// What a scan needs of the user's side: the signature text, the results view, notices and the
// desktop's "open". Each front end (window, terminal) implements it; the job calls it on the
// worker thread.
#ifndef QUARNEL_ENGINE_SCAN_FRONT_END_H_
#define QUARNEL_ENGINE_SCAN_FRONT_END_H_

#include <cstdint>
#include <string>

#include "engine/base/status.h"
#include "engine/base/text.h"

namespace quarnel {

struct HitDetails;

class ScanFrontEnd {
 public:
  virtual ~ScanFrontEnd() = default;

  // The signature text as it is at the moment of the call, lines separated by "\r\n".
  virtual Text ReadSignatureText() = 0;

  // The signature list at the moment of the call: the text split at "\r\n" as the box holds it.
  // A front end that has its lines apart (the terminal's -e) gives them as they are, so that no
  // byte of a line can merge it with the next.
  virtual TextList ReadSignatureLines() { return SplitText(ReadSignatureText(), kLineBreak); }

  // Adds text at the end of the results view, scrolled into view, not undoable.
  virtual void AppendToResults(const Text& text) = 0;

  // Shows every text given to AppendToResults so far: a front end may gather them and show
  // many hits in one edit. The job calls it before their records go to the log, so that a hit
  // is always in the results before it is in the log, and before the notice.
  virtual void FlushResults() {}

  // Shows a notice with one OK button; returns when the user has closed it.
  virtual void ShowNotice(const Text& text) = 0;

  // Opens the file with the desktop's handler for its type; does not wait, reports nothing.
  virtual void OpenWithShell(const Text& path) = 0;

  // A number that changes whenever the signature text may have changed since the last read; the
  // job reads the text anew only when it moved. The default says "may have changed" every time.
  virtual uint64_t SignatureRevision() { return ++default_revision_; }

  // True once the user's side is gone (the window closed): the job then stops quietly, without
  // notice or log opening.
  virtual bool IsClosed() { return false; }

 private:
  uint64_t default_revision_ = 0;
};

// Something that could hold a shell but was not examined: a file that could not be opened or
// read to its end (it counts as no hit), or a folder that could not be listed (it adds nothing).
struct NotExamined {
  Text path;
  bool is_folder = false;
  Status why;
};

// Optional progress reports; all called on the thread that runs the job, in list order: a
// file's report comes after those of every file listed before it, and before its own hit is
// recorded.
class ScanProgress {
 public:
  virtual ~ScanProgress() = default;
  // The listing is complete: files in all. Files are examined while the folders are still being
  // listed, so this may come after the first reports of examined files (never after the last).
  virtual void OnListed(size_t /*files*/) {}
  // One more listed file has been dealt with (examined, or reported as not examined just before);
  // bytes is what was read of it.
  virtual void OnExamined(uint64_t /*bytes*/) {}
  // Whether OnHit wants each hit's details: they cost one more read of every hit file (files
  // without a hit cost nothing). Asked once, when the job is made.
  virtual bool WantsHitDetails() const { return false; }
  // A hit, just before it is recorded. path holds the exact bytes (the results and the log may
  // show it quoted). details when asked for and the file, read again, still holds a line; null
  // otherwise.
  virtual void OnHit(const Text& /*path*/, const HitDetails* /*details*/) {}
  // A file or folder was not examined, and why.
  virtual void OnNotExamined(const NotExamined& /*item*/) {}
  // A file that would be a hit, but whose whole content has a known-good digest (hex): it is not
  // recorded, nor counted as a hit.
  virtual void OnKnownGood(const Text& /*path*/, const std::string& /*sha256_hex*/) {}
  // A hit's SHA-256 (hex), when the settings ask for it, right before its OnHit; not called when
  // the file changed while it was being read again for it.
  virtual void OnHitDigest(const Text& /*path*/, const std::string& /*sha256_hex*/) {}
  // Another program held a lock on the log past the wait, so records were appended without it
  // (each still whole). Once per scan.
  virtual void OnLogLocked(const Text& /*log_path*/) {}
  // A hit's log record could not be written to log_path (the hit is still in the results).
  virtual void OnLogWriteFailed(const Text& /*log_path*/, const Status& /*why*/) {}
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_FRONT_END_H_
