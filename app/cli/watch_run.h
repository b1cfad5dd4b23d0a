// quarnel-scan --watch: the run's folders watched (engine/watch) until SIGTERM or SIGINT (Ctrl+C
// on Windows), SIGHUP reading the signatures, rules and known-good lists again; what the watch
// finds goes to the same front end as a scan's, and its figures to the run's summary.
#ifndef QUARNEL_APP_CLI_WATCH_RUN_H_
#define QUARNEL_APP_CLI_WATCH_RUN_H_

#include "app/cli/command_line.h"
#include "app/cli/printer.h"
#include "app/cli/run_inputs.h"
#include "app/cli/terminal_front_end.h"
#include "engine/platform/platform.h"
#include "engine/scan/scan_job.h"

namespace quarnel {

// Watches in->operands (folders all) until a signal ends the watch, each scan's figures added to
// summary->stats. False, told on standard error, when the watch could not be set up or failed.
bool WatchOperands(Platform& platform, const Options& options, RunInputs* in,
                   const ScanSettings& shared, TerminalFrontEnd& terminal, RunSummary* summary);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_WATCH_RUN_H_
