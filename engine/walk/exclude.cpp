#include "engine/walk/exclude.h"

namespace quarnel {
namespace {

// A glob's parts between its separators, none empty.
std::vector<std::string_view> Parts(std::string_view pattern) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= pattern.size(); ++i) {
    if (i < pattern.size() && !IsPathSeparator(pattern[i])) continue;
    if (i > start) parts.push_back(pattern.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// True when the part holds nothing a glob gives a meaning to: it names one entry.
bool IsLiteral(std::string_view part) {
  for (char c : part) {
    if (c == '*' || c == '?' || c == '[' || c == '{' || (!kGlobFoldsCase && c == '\\')) {
      return false;
    }
  }
  return true;
}

// "C:\..." or "C:/...": a drive's top.
bool StartsWithDrive(std::string_view p) {
  return p.size() >= 3 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':' &&
         IsPathSeparator(p[2]);
}

}  // namespace

ExcludeRules::ExcludeRules(std::vector<std::string> file_patterns,
                           std::vector<std::string> folder_patterns)
    : files(std::move(file_patterns)), folders(std::move(folder_patterns)) {
  for (const std::string& pattern : files) file_rules_.push_back({Glob(pattern)});
  for (const std::string& pattern : folders) folder_rules_.push_back({Glob(pattern)});
}

ExcludedBy ExcludeRules::Match(bool is_folder, std::string_view name,
                               std::string_view relative) const {
  std::string path;
  if (is_folder) {
    const ExcludedBy by = MatchIn(ExcludedBy::kFolders, true, name, relative, false, &path);
    if (by) return by;
  }
  return MatchIn(ExcludedBy::kFiles, is_folder, name, relative, false, &path);
}

// path: relative with '/' between its parts, made when first needed.
ExcludedBy ExcludeRules::MatchIn(ExcludedBy::List list, bool is_folder, std::string_view name,
                                 std::string_view relative, bool from_top,
                                 std::string* path) const {
  const std::vector<Rule>& all = rules(list);
  for (size_t i = 0; i < all.size(); ++i) {
    const Glob& glob = all[i].glob;
    if (glob.folders_only() && !is_folder) continue;
    if (!glob.whole_path()) {
      if (glob.Matches(name)) return {list, i};
      continue;
    }
    if (all[i].from_top != from_top) continue;
    if (path->empty()) {
      if (!from_top && !base_.empty()) *path = base_ + '/';
      path->append(relative);
      for (char& c : *path) c = c == kPathSeparator ? '/' : c;
    }
    if (glob.Matches(*path)) return {list, i};
  }
  return {};
}

ExcludedBy ExcludeRules::MatchPath(std::string_view relative, bool is_folder, bool from_top) const {
  std::string path;
  size_t start = 0;
  for (size_t cut = 0; cut < relative.size(); ++cut) {
    if (!IsPathSeparator(relative[cut])) continue;
    if (cut > start) {
      const std::string_view name = relative.substr(start, cut - start);
      const std::string_view folder = relative.substr(0, cut);
      path.clear();
      ExcludedBy by = MatchIn(ExcludedBy::kFolders, true, name, folder, from_top, &path);
      if (!by) by = MatchIn(ExcludedBy::kFiles, true, name, folder, from_top, &path);
      if (by) return by;
    }
    start = cut + 1;
  }
  if (start == relative.size()) return {};
  path.clear();
  const std::string_view name = relative.substr(start);
  ExcludedBy by;
  if (is_folder) by = MatchIn(ExcludedBy::kFolders, true, name, relative, from_top, &path);
  if (!by) by = MatchIn(ExcludedBy::kFiles, is_folder, name, relative, from_top, &path);
  return by;
}

ExcludeRules ExcludeRules::Within(std::string_view base) const {
  ExcludeRules within = *this;
  within.base_ = base;
  for (char& c : within.base_) c = c == kPathSeparator ? '/' : c;
  return within;
}

bool ExcludeRules::ExcludesFolderName(std::string_view name) const {
  for (const std::vector<Rule>* all : {&file_rules_, &folder_rules_}) {
    for (const Rule& rule : *all) {
      if (!rule.glob.whole_path() && rule.glob.Matches(name)) return true;
    }
  }
  return false;
}

void ExcludeRules::FindPathsFromTop(Platform& platform) {
  auto find = [&](const std::vector<std::string>& patterns, std::vector<Rule>* all) {
    for (size_t i = 0; i < patterns.size(); ++i) {
      const std::string& p = patterns[i];
      if (p.empty() || !(*all)[i].glob.error().empty()) continue;
      bool from_top =
          StartsWithDrive(p) || (kGlobFoldsCase && p.size() > 1 && IsPathSeparator(p[0]) &&
                                 IsPathSeparator(p[1]));  // a share: \\server\share
      if (!kGlobFoldsCase && p[0] == '/') {
        const std::vector<std::string_view> parts = Parts(p);
        from_top =
            !parts.empty() && IsLiteral(parts[0]) && platform.IsFolder(ConcatText({"/", parts[0]}));
      }
      (*all)[i].from_top = from_top;
    }
  };
  find(files, &file_rules_);
  find(folders, &folder_rules_);
}

std::vector<ExcludedBy> ExcludeRules::PathsFromTop() const {
  std::vector<ExcludedBy> found;
  for (size_t i = 0; i < file_rules_.size(); ++i) {
    if (file_rules_[i].from_top) found.push_back({ExcludedBy::kFiles, i});
  }
  for (size_t i = 0; i < folder_rules_.size(); ++i) {
    if (folder_rules_[i].from_top) found.push_back({ExcludedBy::kFolders, i});
  }
  return found;
}

ExcludeRules ExcludeRules::Only(ExcludedBy keep) const {
  ExcludeRules only = *this;
  for (ExcludedBy::List list : {ExcludedBy::kFiles, ExcludedBy::kFolders}) {
    std::vector<Rule>& all = list == ExcludedBy::kFiles ? only.file_rules_ : only.folder_rules_;
    for (size_t i = 0; i < all.size(); ++i) {
      if (list != keep.list || i != keep.index) all[i] = Rule();
    }
  }
  return only;
}

bool ExcludeRules::LiesBelow(Platform& platform, ExcludedBy pattern, const Text& folder) const {
  std::string rest;
  return RestBelow(platform, pattern, folder, &rest);
}

// The folders the pattern names from the top, deepest first, are compared with folder; the part
// after the one that is folder is *rest, the pattern below it.
bool ExcludeRules::RestBelow(Platform& platform, ExcludedBy by, const Text& folder,
                             std::string* rest) const {
  FolderId wanted;
  if (!platform.GetFolderId(folder, &wanted)) return false;
  const std::string& p = pattern(by);
  const std::vector<std::string_view> parts = Parts(p);
  size_t literal = 0;
  while (literal < parts.size() && IsLiteral(parts[literal])) ++literal;
  // What comes before the first part: the top's separator, a share's two, or a drive's none.
  const Text top = StartsWithDrive(p)      ? Text()
                   : IsPathSeparator(p[1]) ? Text(2, kPathSeparator)
                                           : Text(1, kPathSeparator);
  for (size_t k = literal; k > 0; --k) {
    Text path = top;
    for (size_t i = 0; i < k; ++i) {
      if (i > 0) path += kPathSeparator;
      path += parts[i];
    }
    if (StartsWithDrive(p) && k == 1) path += kPathSeparator;
    FolderId id;
    if (!platform.GetFolderId(path, &id) || !(id == wanted)) continue;
    rest->clear();
    for (size_t i = k; i < parts.size(); ++i) {
      if (i > k) *rest += '/';
      *rest += parts[i];
    }
    if (IsPathSeparator(p.back()) && !rest->empty()) *rest += '/';
    return !rest->empty();
  }
  return false;
}

ExcludeRules ExcludeRules::Below(Platform& platform, const Text& folder) const {
  ExcludeRules below = *this;
  for (ExcludedBy by : PathsFromTop()) {
    Rule& rule =
        (by.list == ExcludedBy::kFiles ? below.file_rules_ : below.folder_rules_)[by.index];
    std::string rest;
    // Anchored at folder; or matching nothing, as a default glob does.
    rule.glob = RestBelow(platform, by, folder, &rest) ? Glob("/" + rest) : Glob();
    rule.from_top = false;
  }
  return below;
}

}  // namespace quarnel
