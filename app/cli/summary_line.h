// The one line quarnel-scan ends its messages with: what was examined, the hits, what was not
// examined and why, and the log.
#ifndef QUARNEL_APP_CLI_SUMMARY_LINE_H_
#define QUARNEL_APP_CLI_SUMMARY_LINE_H_

#include <string>

#include "app/cli/printer.h"

namespace quarnel {

// "quarnel-scan: 3 files examined, 1 hit, 0 not examined, log: list_log.txt\n".
std::string SummaryLine(const RunSummary& summary);

// "quarnel-scan: rules: php.eval-request 3, php.include-data 1\n": the rules that decided hits,
// in the set's order, with how many; empty when no rule decided one.
std::string RuleHitsLine(const RunSummary& summary);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_SUMMARY_LINE_H_
