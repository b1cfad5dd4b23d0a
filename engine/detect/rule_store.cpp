#include "engine/detect/rule_store.h"

#include "engine/base/shell_quote.h"
#include "engine/platform/log_place.h"
#include "engine/platform/platform_helpers.h"

namespace quarnel {
namespace {

// A compiled form kept where it may be stale or foreign: read only when it was made for key.
std::string ReadSaved(Platform& platform, const Text& path, const std::string& key) {
  if (path.empty()) return std::string();
  Status why;
  std::string saved = ReadWholeFile(platform, path, &why);
  return RuleSet::SavedFor(saved, key) ? saved : std::string();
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
  auto saved_for = [&](const std::string& key) {
    std::string saved;
    if (files.size() == 1 && files.front().shipped) {
      saved = ReadSaved(platform, ConcatText({files.front().path, kCompiledRulesSuffix}), key);
    }
    if (saved.empty()) {
      const Text folder = CacheFolder(platform);
      if (!folder.empty()) {
        cached = ConcatText({folder, kPathSeparatorText, "rules-", key, kCompiledRulesSuffix});
      }
      saved = ReadSaved(platform, cached, key);
    }
    return saved;
  };
  std::unique_ptr<RuleSet> set = RuleSet::Build(std::move(rules), saved_for, error);
  if (set && !set->restored() && !cached.empty()) {
    const std::string compiled = set->Save();
    if (!compiled.empty()) (void)platform.ReplaceFile(cached, compiled);
  }
  return set;
}

}  // namespace quarnel
