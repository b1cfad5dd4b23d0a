// What a scan needs of the user's side: a source for the signature text, and one sink that is told
// everything the scan finds, as ripgrep's searcher tells its Sink. Each front end (window,
// terminal) implements both; the job calls them on the thread that runs it.
#ifndef QUARNEL_ENGINE_SCAN_FRONT_END_H_
#define QUARNEL_ENGINE_SCAN_FRONT_END_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/shell_quote.h"
#include "engine/base/status.h"
#include "engine/base/text.h"

namespace quarnel {

struct HitDetails;

class SignatureSource {
 public:
  virtual ~SignatureSource() = default;

  // The signature text as it is at the moment of the call, lines separated by "\r\n".
  virtual Text ReadSignatureText() = 0;

  // The signature list at the moment of the call: the text split at "\r\n" as the box holds it.
  // A front end that has its lines apart (the terminal's -e) gives them as they are, so that no
  // byte of a line can merge it with the next.
  virtual TextList ReadSignatureLines() { return SplitText(ReadSignatureText(), kLineBreak); }

  // A number that changes whenever the signature text may have changed since the last read; the
  // job reads the text anew only when it moved. The default says "may have changed" every time.
  virtual uint64_t SignatureRevision() { return ++default_revision_; }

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

// A file whose text holds a signature line: a hit, or no hit when its whole content has a
// known-good digest (then neither recorded nor counted).
struct ScanHit {
  // The exact bytes (the results and the log may show it quoted).
  Text path;
  // The deciding signature or pattern with its index, offset and line: when the sink wants
  // details and the file, read again, still holds a line; null otherwise. Valid during the call.
  const HitDetails* details = nullptr;
  // SHA-256 (hex): always for a known-good file; for a hit when the settings ask for digests and
  // the file did not change while it was read again for it; empty otherwise.
  std::string sha256;
  bool known_good = false;
  // For a file that a rule hit and no signature: the rule's id, whether or not details are
  // wanted. Valid during the call; empty for a signature's hit.
  std::string_view rule;
};

// A hit's line as the results and the log hold it: a line break, then the path quoted for display.
// Both are read line by line: a name with a line break or a terminal code in it must not read as
// another path there.
inline Text HitLine(const Text& path) { return ConcatText({kLineBreak, QuoteForDisplay(path)}); }

// Every event of a scan, on the thread that runs the job, in list order: a file's events come
// after those of every file listed before it. Each has a default that ignores it.
class ScanSink {
 public:
  virtual ~ScanSink() = default;

  // True once the user's side is gone (the window closed, the output broken): the job then stops
  // quietly, and OnFinished is not called.
  virtual bool IsClosed() { return false; }
  // Whether OnHit wants each hit's details: they cost one more read of every hit file (files
  // without a hit cost nothing). Asked once, when the job is made.
  virtual bool WantsHitDetails() const { return false; }

  // The listing is complete: files in all. Files are examined while the folders are still being
  // listed, so this may come after the first reports of examined files (never after the last).
  virtual void OnListed(size_t /*files*/) {}
  // One more listed file has been dealt with (examined, or reported as not examined just before);
  // bytes is what was read of it.
  virtual void OnExamined(uint64_t /*bytes*/) {}
  // A hit, just before its record waits for the log; or a known-good file.
  virtual void OnHit(const ScanHit& /*hit*/) {}
  // A file or folder was not examined, and why.
  virtual void OnNotExamined(const NotExamined& /*item*/) {}
  // The records of the hits told so far are about to be appended to the log: a sink that gathers
  // hits shows them now, so that a hit is always in view before it is in the log.
  virtual void FlushResults() {}
  // Another program held a lock on the log past the wait, so records were appended without it
  // (each still whole). Once per scan.
  virtual void OnLogLocked(const Text& /*log_path*/) {}
  // A hit's log record could not be written to log_path (the hit was still told).
  virtual void OnLogWriteFailed(const Text& /*log_path*/, const Status& /*why*/) {}
  // Every listed file has been dealt with and every record appended. Not called when the scan
  // stopped early: closed, or out of memory.
  virtual void OnFinished() {}
};

// Both sides in one object, as each front end gives them to a scan.
class ScanFrontEnd : public SignatureSource, public ScanSink {};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_FRONT_END_H_
