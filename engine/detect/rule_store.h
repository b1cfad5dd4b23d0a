// Rule files on disk: the set Quarnel ships, found by its name; reading and parsing rule files;
// and a compiled set taken from where it was kept, so that a scan starts without compiling: the
// compiled form the build made beside the shipped file, or the user's cache
// ($XDG_CACHE_HOME/quarnel/rules-KEY.db), named by what it was compiled from.
#ifndef QUARNEL_ENGINE_DETECT_RULE_STORE_H_
#define QUARNEL_ENGINE_DETECT_RULE_STORE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/text.h"
#include "engine/detect/rule_file.h"
#include "engine/detect/rule_set.h"
#include "engine/platform/platform.h"

namespace quarnel {

// The shipped set's name for --rules, and its file.
inline constexpr std::string_view kShippedRulesName = "php";
inline constexpr std::string_view kShippedRulesFile = "php.rules";
// Added to a rule file's name for the compiled form kept beside it.
inline constexpr std::string_view kCompiledRulesSuffix = ".db";

// A rule file to read, as the user named it.
struct RuleFileName {
  Text path;             // where it is read
  bool shipped = false;  // the set Quarnel ships: its compiled form may lie beside it
};

// What a --rules argument names: the shipped set for its name, any other word a file.
RuleFileName ResolveRuleFile(Platform& platform, const std::string& name_or_file);

// Reads and parses each file in turn into one list. False at the first that cannot be read or
// holds a fault: *error says "FILE: cannot read the rule file: REASON" or "FILE:LINE: ...".
bool ReadRuleFiles(Platform& platform, const std::vector<RuleFileName>& files,
                   std::vector<Rule>* rules, std::string* error);

// The compiled set of rules read from files: from the compiled form beside a shipped file, or from
// the cache, when one was made from the same rules by this Vectorscan for this processor;
// otherwise compiled, and then kept in the cache. Any trouble with the cache only costs the
// compiling. Null when the rules cannot be compiled: *error says why. A set taken from a saved form
// reads it again through platform, which must outlive it, when it first shows a match.
std::unique_ptr<RuleSet> LoadRuleSet(Platform& platform, const std::vector<RuleFileName>& files,
                                     std::vector<Rule> rules, std::string* error);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_RULE_STORE_H_
