#include "engine/walk/exclude.h"

#include "engine/platform/platform.h"

namespace quarnel {

ExcludeRules::ExcludeRules(std::vector<std::string> file_patterns,
                           std::vector<std::string> folder_patterns)
    : files(std::move(file_patterns)), folders(std::move(folder_patterns)) {
  for (const std::string& pattern : files) file_globs_.emplace_back(pattern);
  for (const std::string& pattern : folders) folder_globs_.emplace_back(pattern);
}

int ExcludeRules::Match(bool is_folder, std::string_view name, std::string_view relative) const {
  const std::vector<Glob>& globs = is_folder ? folder_globs_ : file_globs_;
  std::string path;
  for (size_t i = 0; i < globs.size(); ++i) {
    const Glob& glob = globs[i];
    if (glob.folders_only() && !is_folder) continue;
    if (!glob.whole_path()) {
      if (glob.Matches(name)) return static_cast<int>(i);
      continue;
    }
    if (path.empty()) {
      path = relative;
      for (char& c : path) c = c == kPathSeparator ? '/' : c;
    }
    if (glob.Matches(path)) return static_cast<int>(i);
  }
  return -1;
}

bool ExcludeRules::ExcludesFolderName(std::string_view name) const {
  for (const Glob& glob : folder_globs_) {
    if (!glob.whole_path() && glob.Matches(name)) return true;
  }
  return false;
}

}  // namespace quarnel
