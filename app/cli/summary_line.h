// The one line quarnel-scan ends its messages with: what was examined, the hits, what was not
// examined and why, and the log.
#ifndef QUARNEL_APP_CLI_SUMMARY_LINE_H_
#define QUARNEL_APP_CLI_SUMMARY_LINE_H_

#include <string>

#include "app/cli/printer.h"

namespace quarnel {

// "quarnel-scan: 3 files examined, 1 hit, 0 not examined, log: list_log.txt\n".
std::string SummaryLine(const RunSummary& summary);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_SUMMARY_LINE_H_
