// What a scan leaves out on purpose (backups, caches): glob patterns (glob.h) for any entry
// (--exclude) and for folders only (--exclude-dir). A pattern without a '/' is matched against
// the name, wherever it lies, and a folder it matches is left out with all below it; one that
// starts with '/' or holds one inside against the path below the scanned folder ('/' between its
// parts on every system). A pattern that ends in '/' names folders only. A pattern that is a path
// from the file system's top (FindPathsFromTop) matches that path below the folder it lies in
// (Below). Nothing is left out silently: every exclusion is counted, by pattern.
#ifndef QUARNEL_ENGINE_WALK_EXCLUDE_H_
#define QUARNEL_ENGINE_WALK_EXCLUDE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/walk/glob.h"

namespace quarnel {

// The pattern that left an entry out: one of ExcludeRules::files or of ExcludeRules::folders.
struct ExcludedBy {
  enum List : uint8_t { kNone, kFiles, kFolders };
  List list = kNone;
  size_t index = 0;
  explicit operator bool() const { return list != kNone; }
};

class ExcludeRules {
 public:
  ExcludeRules() = default;
  // A pattern that is not well formed (Glob::error) leaves nothing out; the program checks them
  // first. A leading '/' anchors at the scanned folder until FindPathsFromTop says otherwise.
  ExcludeRules(std::vector<std::string> file_patterns, std::vector<std::string> folder_patterns);

  // As given, for the counts' report: files' patterns leave out files and folders alike,
  // folders' ones folders only.
  std::vector<std::string> files;
  std::vector<std::string> folders;

  bool empty() const { return files.empty() && folders.empty(); }

  // The first pattern that leaves the entry out (for a folder, --exclude-dir's first). relative:
  // the path below the scanned folder, with the platform's separator.
  ExcludedBy Match(bool is_folder, std::string_view name, std::string_view relative) const;
  // The same for an entry and every folder on its way: relative is a path below the scanned
  // folder, its parts split by the platform's separator (or '/' too, on Windows). from_top: the
  // path starts at the file system's top ("/var/www/x" as "var/www/x"): only names and paths
  // from the top match it.
  ExcludedBy MatchPath(std::string_view relative, bool is_folder, bool from_top = false) const;

  // The rules for a walk of the folder at base below the one they were made for (a watch scans
  // a new subfolder alone): paths are matched as base/relative. base is a path below the
  // folder; empty: that folder itself.
  ExcludeRules Within(std::string_view base) const;

  // True when a pattern leaves out every folder so named, wherever it lies (no '/'): such a
  // folder need not even be read.
  bool ExcludesFolderName(std::string_view name) const;

  // Tells the patterns that start at the file system's top ("/var/www/cache", "C:\www\cache")
  // from those anchored at the scanned folder ("/cache"): on POSIX, a leading '/' whose first
  // part names a folder at the top.
  void FindPathsFromTop(Platform& platform);
  // The rules for a walk of folder: a path from the top that lies below it (told by folder
  // identity: links and other spellings are seen through) becomes the path below it; one that
  // does not matches nothing there.
  ExcludeRules Below(Platform& platform, const Text& folder) const;
  // Whether the pattern, a path from the top, lies below folder.
  bool LiesBelow(Platform& platform, ExcludedBy pattern, const Text& folder) const;
  // The patterns that are paths from the top, in given order: files' then folders'.
  std::vector<ExcludedBy> PathsFromTop() const;
  // The rules with only the one pattern left to match, at its place.
  ExcludeRules Only(ExcludedBy keep) const;

 private:
  struct Rule {
    Glob glob;
    bool from_top = false;
  };
  const std::vector<Rule>& rules(ExcludedBy::List list) const {
    return list == ExcludedBy::kFiles ? file_rules_ : folder_rules_;
  }
  const std::string& pattern(ExcludedBy by) const {
    return by.list == ExcludedBy::kFiles ? files[by.index] : folders[by.index];
  }
  ExcludedBy MatchIn(ExcludedBy::List list, bool is_folder, std::string_view name,
                     std::string_view relative, bool from_top, std::string* path) const;
  bool RestBelow(Platform& platform, ExcludedBy pattern, const Text& folder,
                 std::string* rest) const;

  std::vector<Rule> file_rules_;
  std::vector<Rule> folder_rules_;
  std::string base_;  // Within's, with '/' between its parts
};

// How many entries each pattern left out (a folder counts once, not what lies below it).
struct ExcludeCounts {
  std::vector<uint64_t> files;
  std::vector<uint64_t> folders;
  void Add(ExcludedBy by) { ++(by.list == ExcludedBy::kFiles ? files : folders)[by.index]; }
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_WALK_EXCLUDE_H_
