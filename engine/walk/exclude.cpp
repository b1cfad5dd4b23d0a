#include "engine/walk/exclude.h"

#include "engine/base/wildcard.h"
#include "engine/platform/platform.h"

namespace quarnel {
namespace {

bool Matches(const std::string& pattern, std::string_view name, std::string_view relative) {
  if (pattern.find('/') == std::string::npos) return WildcardMatch(pattern, name);
  std::string path(relative);
  for (char& c : path) {
    if (c == kPathSeparator) c = '/';
  }
  // A pattern that starts at the top reads as one: "/cache" and "cache/x" both name paths below
  // the scanned folder.
  std::string_view want = pattern;
  if (!want.empty() && want.front() == '/') want.remove_prefix(1);
  return WildcardMatch(want, path);
}

}  // namespace

int ExcludeRules::Match(bool is_folder, std::string_view name, std::string_view relative) const {
  const std::vector<std::string>& patterns = is_folder ? folders : files;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (Matches(patterns[i], name, relative)) return static_cast<int>(i);
  }
  return -1;
}

bool ExcludeRules::ExcludesFolderName(std::string_view name) const {
  for (const std::string& pattern : folders) {
    if (pattern.find('/') == std::string::npos && WildcardMatch(pattern, name)) return true;
  }
  return false;
}

}  // namespace quarnel
