// The shell's glob, for --exclude and --exclude-dir: fnmatch(3) with FNM_PATHNAME ('*', '?' and
// "[...]" never match '/'), "**" as a whole part for any number of folders, and "{a,b}" for
// alternatives. Written here rather than taken from the C library, so that both editions match
// alike: on Windows without case, and with '\' as a separator instead of an escape.
#ifndef QUARNEL_ENGINE_WALK_GLOB_H_
#define QUARNEL_ENGINE_WALK_GLOB_H_

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

#ifdef _WIN32
inline constexpr bool kGlobFoldsCase = true;
#else
inline constexpr bool kGlobFoldsCase = false;
#endif

// One pattern, made ready to match. A pattern that is not well formed matches nothing.
class Glob {
 public:
  Glob() = default;
  // fold_case: ASCII letters match either case; it also makes '\' a separator, not an escape
  // (the Windows edition's rules).
  explicit Glob(std::string_view pattern, bool fold_case = kGlobFoldsCase);

  // Why the pattern is not well formed ("unmatched '['"); empty when it is.
  const std::string& error() const { return error_; }
  // Ends in '/': it names folders only. Starts with '/' or holds one inside: it is matched
  // against the path below the scanned folder; otherwise against the name alone.
  bool folders_only() const { return folders_only_; }
  bool whole_path() const { return whole_path_; }

  // path: '/' between its parts, no '/' at either end.
  bool Matches(std::string_view path) const;

 private:
  bool MatchFrom(std::string_view pattern, std::string_view path) const;
  bool MatchOne(std::string_view pattern, size_t* p, char c) const;

  // The pattern with its braces expanded: each is one way to match.
  std::vector<std::string> alternatives_;
  bool fold_case_ = kGlobFoldsCase;
  bool folders_only_ = false;
  bool whole_path_ = false;
  std::string error_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_WALK_GLOB_H_
