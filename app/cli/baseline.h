// --baseline FILE: an earlier --json output, against which each hit of this run is new, changed
// or unchanged, and each earlier hit that is no hit now is cleared. Paths are compared by their
// exact bytes, digests by SHA-256.
#ifndef QUARNEL_APP_CLI_BASELINE_H_
#define QUARNEL_APP_CLI_BASELINE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/base/text.h"
#include "engine/walk/exclude.h"

namespace quarnel {

class Platform;

enum class BaselineState { kNew, kChanged, kUnchanged };

// "new", "changed", "unchanged": the JSON's words.
std::string_view BaselineStateName(BaselineState state);

// A path as the JSON holds it: its UTF-8 form, or its exact bytes where it has none.
struct JsonPath {
  std::string bytes;
  bool utf8 = true;
};

struct BaselineCounts {
  uint64_t new_hits = 0;
  uint64_t changed = 0;
  uint64_t unchanged = 0;
  uint64_t cleared = 0;
};

class Baseline {
 public:
  // platform gives paths their UTF-8 form, as the JSON printer does; it must outlive this.
  explicit Baseline(const Platform& platform) : platform_(platform) {}

  // Reads the hits of FILE. False, with the reason in *error, when it cannot be read or is not a
  // whole --json output (every line a record, a summary among them).
  bool Load(Platform& platform, const Text& name, std::string* error);
  // Parses an output's text; false with the reason, naming the line, when it is none.
  bool Parse(std::string_view text, std::string* error);

  // This run's hit; sha256 empty when its digest could not be had (the file moved while it was
  // read again), which counts as changed: nothing shows it is not.
  BaselineState Classify(const Text& path, const std::string& sha256);
  // An operand this run scans: the earlier hits below it (or it) could have been seen, unless
  // exclude, the rules of its walk, left them out.
  void NoteScanned(const Text& operand, ExcludeRules exclude = {});
  // A file or folder this run could not read: the earlier hits there (below it) were not seen,
  // so are not cleared; the skipped record tells of them.
  void NoteNotExamined(const Text& path, bool is_folder);
  // The earlier hits that this run could have seen and that are no hits now, in byte order. A
  // path that its operand's exclude rules leave out was not looked at, so is not cleared either.
  std::vector<JsonPath> Cleared() const;

 private:
  // One non-empty line of the output: a hit is kept, a summary noted in *summary. False with the
  // reason, after where ("line 3: "), when it is no record.
  bool ReadRecord(std::string_view line, const std::string& where, bool* summary,
                  std::string* error);
  JsonPath Key(const Text& native) const;

  const Platform& platform_;
  // Earlier hits: key (utf8 flag first) to their SHA-256 ("" when they had none).
  std::map<std::string, std::string> hits_;
  std::unordered_set<std::string> hits_now_;
  std::vector<std::pair<JsonPath, ExcludeRules>> scanned_;
  std::unordered_set<std::string> unread_files_;
  std::vector<JsonPath> unread_folders_;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_BASELINE_H_
