#include "engine/detect/rule_store.h"

#include "engine/base/shell_quote.h"
#include "engine/platform/log_place.h"
#include "engine/platform/platform_helpers.h"

namespace quarnel {
namespace {

// A compiled form kept where it may be stale or foreign: read only when it was made for key, and
// only up to its locating databases, which a scan seldom needs.
std::string ReadSaved(Platform& platform, const Text& path, const std::string& key) {
  if (path.empty()) return std::string();
  constexpr uint64_t kHead = 4096;  // the header, the key and the first size fit in it
  std::string saved = ReadFileStart(platform, path, kHead);
  const uint64_t length = RuleSet::SavedLength(saved, key);
  if (length == 0) return std::string();
  if (length > saved.size()) saved = ReadFileStart(platform, path, length);
  saved.resize(std::min<uint64_t>(saved.size(), length));
  return saved;
}

}  // namespace

RuleFileName ResolveRuleFile(Platform& platform, const std::string& name_or_file) {
  if (name_or_file == kShippedRulesName) {
    return RuleFileName{DataFilePath(platform, kShippedRulesFile), true};
  }
  return RuleFileName{name_or_file, false};
}

bool ReadRuleFiles(Platform& platform, const std::vector<RuleFileName>& files,
                   std::vector<Rule>* rules, std::string* error) {
  for (const RuleFileName& file : files) {
    Status why;
    const ByteBuffer bytes = ReadWholeFile(platform, file.path, &why);
    // Messages name the file as a path is shown: never two lines, never a terminal's code.
    const std::string shown = QuoteForDisplay(file.path);
    if (!why.ok()) {
      *error = shown + ": cannot read the rule file: " + why.ToString();
      return false;
    }
    if (!ParseRuleFile(bytes, shown, rules, error)) return false;
  }
  return true;
}

std::unique_ptr<RuleSet> LoadRuleSet(Platform& platform, const std::vector<RuleFileName>& files,
                                     std::vector<Rule> rules, std::string* error) {
  Text cached;
  Text read_from;
  auto saved_for = [&](const std::string& key) {
    std::string saved;
    if (files.size() == 1 && files.front().shipped) {
      read_from = ConcatText({files.front().path, kCompiledRulesSuffix});
      saved = ReadSaved(platform, read_from, key);
    }
    if (saved.empty()) {
      const Text folder = CacheFolder(platform);
      if (!folder.empty()) {
        cached = ConcatText({folder, kPathSeparatorText, "rules-", key, kCompiledRulesSuffix});
      }
      read_from = cached;
      saved = ReadSaved(platform, cached, key);
    }
    return saved;
  };
  std::unique_ptr<RuleSet> set = RuleSet::Build(std::move(rules), saved_for, error);
  if (set && set->restored()) {
    set->KeepLocatorSource(
        [&platform, read_from] { return std::string(ReadWholeFile(platform, read_from)); });
  } else if (set && !cached.empty()) {
    const std::string compiled = set->Save();
    if (!compiled.empty()) (void)platform.ReplaceFile(cached, compiled);
  }
  return set;
}

}  // namespace quarnel
