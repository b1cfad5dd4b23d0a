// The rules quarnel-scan is given with --rules: found, read, checked and compiled before anything
// is scanned, and listed for --list-rules.
#ifndef QUARNEL_APP_CLI_RULE_LIST_H_
#define QUARNEL_APP_CLI_RULE_LIST_H_

#include <memory>

#include "app/cli/command_line.h"
#include "app/cli/record_output.h"
#include "engine/detect/rule_set.h"
#include "engine/platform/platform.h"

namespace quarnel {

// The compiled set of options.rule_sets; null without --rules. False, told on standard error,
// when a file cannot be read, is at fault (FILE:LINE), holds no rule, or cannot be compiled.
bool LoadRules(Platform& platform, const Options& options, std::shared_ptr<const RuleSet>* rules);

// --list-rules: "ID\tDESCRIPTION" for each rule of options.rule_sets, or of the shipped set
// without them. Returns the exit status.
int ListRules(Platform& platform, const Options& options, RecordOutput* out);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_RULE_LIST_H_
