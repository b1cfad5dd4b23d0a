// What a scan leaves out on purpose (backups, caches): glob patterns (glob.h) for files and for
// folders. A pattern without a '/' is matched against the name, wherever it lies; one that starts
// with '/' or holds one inside against the path below the scanned folder ('/' between its parts
// on every system). A pattern that ends in '/' names folders only. Nothing is left out silently:
// every exclusion is counted, by pattern.
#ifndef QUARNEL_ENGINE_WALK_EXCLUDE_H_
#define QUARNEL_ENGINE_WALK_EXCLUDE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/walk/glob.h"

namespace quarnel {

class ExcludeRules {
 public:
  ExcludeRules() = default;
  // A pattern that is not well formed (Glob::error) leaves nothing out; the program checks them
  // first. A files pattern that ends in '/' leaves no file out.
  ExcludeRules(std::vector<std::string> file_patterns, std::vector<std::string> folder_patterns);

  // As given, for the counts' report.
  std::vector<std::string> files;
  std::vector<std::string> folders;

  bool empty() const { return files.empty() && folders.empty(); }

  // The index of the first pattern that leaves the entry out, or -1. For a file, an index into
  // files; for a folder, into folders. relative: the path below the scanned folder, with the
  // platform's separator.
  int Match(bool is_folder, std::string_view name, std::string_view relative) const;

  // True when a folder pattern leaves out every folder so named, wherever it lies (no '/'):
  // such a folder need not even be read.
  bool ExcludesFolderName(std::string_view name) const;

 private:
  std::vector<Glob> file_globs_;
  std::vector<Glob> folder_globs_;
};

// How many entries each pattern left out (a folder counts once, not what lies below it).
struct ExcludeCounts {
  std::vector<uint64_t> files;
  std::vector<uint64_t> folders;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_WALK_EXCLUDE_H_
