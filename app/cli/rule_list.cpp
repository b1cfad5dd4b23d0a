/*
 * Reads rule files, or the shipped set when none is named, and either compiles them for the scan
 * or prints them for --list-rules. Both paths go through ReadRules, so an unreadable, faulty or
 * empty file is refused the same way.
 */
#include "app/cli/rule_list.h"

#include <iostream>
#include <string>
#include <vector>

#include "engine/base/shell_quote.h"
#include "engine/detect/rule_store.h"

namespace quarnel {
namespace {

// Reads the files named (the shipped set when none is); false, told, at the first fault.
bool ReadRules(Platform& platform, std::vector<std::string> names, std::vector<RuleFileName>* files,
               std::vector<Rule>* rules) {
  // names is taken by value so that the shipped name can be added without touching the options.
  if (names.empty()) names.emplace_back(kShippedRulesName);
  for (const std::string& name : names) files->push_back(ResolveRuleFile(platform, name));
  std::string error;
  if (!ReadRuleFiles(platform, *files, rules, &error)) {
    std::cerr << "quarnel-scan: " << error << "\n";
    return false;
  }
  if (rules->empty()) {
    // No rule would read as an all-clear, as no signature would.
    std::string where;
    for (const RuleFileName& file : *files) {
      where += (where.empty() ? "" : ", ") + QuoteForDisplay(file.path);
    }
    // The file paths are joined with ", "; a single file takes "holds", and several take "hold".
    std::cerr << "quarnel-scan: no rule: " << where << (files->size() == 1 ? " holds" : " hold")
              << " no rule\n";
    return false;
  }
  return true;
}

}  // namespace

bool LoadRules(Platform& platform, const Options& options, std::shared_ptr<const RuleSet>* rules) {
  // rules is cleared first, so the caller sees null both without --rules and after any failure.
  rules->reset();
  if (options.rule_sets.empty()) return true;
  std::string error;
  // The pattern engine is checked before any file is read, so that when it is unavailable the run
  // stops at once.
  if (!PatternEngineAvailable(&error)) {
    std::cerr << "quarnel-scan: --rules cannot be used: " << error << "\n";
    return false;
  }
  std::vector<RuleFileName> files;
  std::vector<Rule> read;
  if (!ReadRules(platform, options.rule_sets, &files, &read)) return false;
  std::unique_ptr<RuleSet> set = LoadRuleSet(platform, files, std::move(read), &error);
  if (!set) {
    std::cerr << "quarnel-scan: " << error << "\n";
    return false;
  }
  *rules = std::move(set);
  return true;
}

int ListRules(Platform& platform, const Options& options, RecordOutput* out) {
  std::vector<RuleFileName> files;
  std::vector<Rule> rules;
  if (!ReadRules(platform, options.rule_sets, &files, &rules)) return kExitError;
  for (const Rule& rule : rules) {
    // Each rule is its own record, so on a terminal each line appears as it is written.
    out->Write(rule.id + "\t" + rule.description + "\n");
    out->EndRecord();
  }
  out->Flush();
  return out->ok() ? kExitNoHit : kExitError;
}

}  // namespace quarnel
