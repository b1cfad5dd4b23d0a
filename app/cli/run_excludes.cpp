/*
 * Sorts out the exclude patterns that are paths from the top before a scan. Each one must be
 * matched by an absolute listed path, lie below a folder operand, or lie below the current folder
 * when some listed path is relative; any other pattern is refused. ListedPathExcluded then matches
 * each listed path as the scan reaches it.
 */
#include "app/cli/run_excludes.h"

#include <iostream>
#include <utility>

#include "engine/base/shell_quote.h"

namespace quarnel {
namespace {

// The path without what makes it start at the top ("/", "\\"); false when it is relative. A
// drive's path stays whole: "C:\www" is matched as the glob "C:\www" is.
bool StripTop(std::string_view* path) {
  const std::string_view p = *path;
  // On Windows, "C:\www" keeps its drive and is returned unchanged as a path from the top.
  if (kPathSeparator == '\\' && p.size() >= 3 && p[1] == ':' && IsPathSeparator(p[2])) return true;
  if (p.empty() || !IsPathSeparator(p[0])) return false;
  // Every leading separator is dropped: "//srv/a" becomes "srv/a", and "/" alone becomes empty.
  size_t from = 0;
  while (from < p.size() && IsPathSeparator(p[from])) ++from;
  *path = p.substr(from);
  return true;
}

bool Same(ExcludedBy a, ExcludedBy b) { return a.list == b.list && a.index == b.index; }

void Refuse(const ExcludeRules& exclude, ExcludedBy by) {
  const bool files = by.list == ExcludedBy::kFiles;
  const std::string& p = files ? exclude.files[by.index] : exclude.folders[by.index];
  std::cerr << "quarnel-scan: " << (files ? "--exclude " : "--exclude-dir ")
            << (NeedsQuoting(p) ? QuoteForDisplay(p) : "'" + p + "'")
            << " is a path outside every folder scanned, so it can leave nothing out; name a "
               "path below a FOLDER operand, or a GLOB without the leading '/' to match below "
               "each\n";
}

}  // namespace

bool MakeRunExcludes(Platform& platform, const std::vector<std::string>& files,
                     const std::vector<std::string>& folders, const TextList& operands,
                     size_t listed_from, ExcludeRules* exclude) {
  *exclude = ExcludeRules(files, folders);
  exclude->FindPathsFromTop(platform);
  // unplaced starts with every path-from-top pattern and shrinks as each one finds a place;
  // whatever remains is refused.
  std::vector<ExcludedBy> unplaced = exclude->PathsFromTop();
  // Each alone: another pattern that matches a listed path first must not hide it.
  std::vector<std::pair<ExcludedBy, ExcludeRules>> alone;
  for (ExcludedBy by : unplaced) alone.emplace_back(by, exclude->Only(by));
  auto place = [&](auto lies_here) { std::erase_if(unplaced, lies_here); };
  bool relative_listed = false;
  // The loop stops as soon as every pattern has been placed.
  for (size_t i = 0; i < operands.size() && !unplaced.empty(); ++i) {
    const Text& operand = operands[i];
    const bool is_folder = platform.IsFolder(operand);
    std::string_view path = operand;
    // Only listed paths (index listed_from on) are matched against the patterns, with their top
    // stripped; a typed folder operand places patterns only by having them lie below it.
    if (i >= listed_from && StripTop(&path)) {
      for (const auto& entry : alone) {
        const ExcludedBy& by = entry.first;  // a structured binding cannot be captured by Clang 14
        if (entry.second.MatchPath(path, is_folder, true)) {
          place([&](ExcludedBy one) { return Same(one, by); });
        }
      }
    } else if (i >= listed_from) {
      relative_listed = true;
    }
    if (is_folder) {
      place([&](ExcludedBy one) { return exclude->LiesBelow(platform, one, operand); });
    }
  }
  if (relative_listed) {
    // A relative listed path is matched below ".", so a pattern below the current folder can apply
    // to it.
    place([&](ExcludedBy one) { return exclude->LiesBelow(platform, one, "."); });
  }
  for (ExcludedBy by : unplaced) Refuse(*exclude, by);
  return unplaced.empty();
}

ExcludedBy ListedPathExcluded(const ExcludeRules& run, const ExcludeRules& here,
                              std::string_view path, bool is_folder) {
  // An absolute path is matched by the run's rules with its top stripped; a relative one is
  // matched by here.
  if (StripTop(&path)) return run.MatchPath(path, is_folder, true);
  // A leading "./" is dropped repeatedly: "././/a" becomes "a".
  while (path.size() >= 2 && path[0] == '.' && IsPathSeparator(path[1])) {
    path.remove_prefix(2);
    while (!path.empty() && IsPathSeparator(path[0])) path.remove_prefix(1);
  }
  return here.MatchPath(path, is_folder, false);
}

}  // namespace quarnel
