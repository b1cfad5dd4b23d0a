// quarnel-scan: the terminal front end. Scans each FOLDER exactly as the window scans a dropped
// folder and prints every hit on standard output.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define QUARNEL_ISATTY _isatty
#define QUARNEL_FILENO _fileno
#else
#include <unistd.h>
#define QUARNEL_ISATTY isatty
#define QUARNEL_FILENO fileno
#endif

#include "app/cli/command_line.h"
#include "app/cli/printer.h"
#include "app/cli/record_output.h"
#include "app/cli/signature_list.h"
#include "app/cli/terminal_front_end.h"
#include "engine/file_ops.h"
#include "engine/platform/platform.h"
#include "engine/scan_job.h"

namespace quarnel {
namespace {

void Add(const ScanStats& one, ScanStats* total) {
  total->folders_listed += one.folders_listed;
  total->files_listed += one.files_listed;
  total->files_examined += one.files_examined;
  total->bytes_examined += one.bytes_examined;
  total->hits += one.hits;
  total->log_failures += one.log_failures;
  total->not_examined += one.not_examined;
}

bool LeftBlindSpots(const SkipCounts& skipped) {
  for (size_t i = 0; i < kSkipReasonCount; ++i) {
    if (skipped[i] > 0 && LeavesBlindSpot(static_cast<SkipReason>(i))) return true;
  }
  return false;
}

// Scans every folder in turn; returns the exit status.
int RunScans(Platform& platform, const Options& options, const SignatureList& signatures,
             RecordOutput* output) {
  const auto start = std::chrono::steady_clock::now();
  const Text log_path =
      options.no_log ? Text() : options.log_path.value_or(DefaultLogPath(platform));
  const std::unique_ptr<Printer> printer =
      MakePrinter(options.format, options.null_terminate, platform, output);
  TerminalSettings settings;
  settings.show_progress = QUARNEL_ISATTY(QUARNEL_FILENO(stderr)) != 0;
  settings.name_unread = !options.no_messages;
  TerminalFrontEnd terminal(signatures.lines, printer.get(), output, settings);

  RunSummary summary;
  for (const std::string& folder : options.folders) {
    if (!output->ok()) break;
    ScanSettings scan;
    scan.log_path = log_path;
    scan.progress = &terminal;
    scan.threads = options.threads;
    ScanJob job(platform, folder, terminal, scan);
    job.Run();
    Add(job.stats(), &summary.stats);
  }
  terminal.ClearProgress();
  summary.skipped = terminal.skipped();
  summary.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  summary.log_path = log_path;
  summary.signature_hits = terminal.signature_hits();
  summary.findings = signatures.findings;
  printer->Summary(summary);
  output->Flush();

  // The scan did not finish: a write error was told; a reader gone away is no one's news.
  if (output->state() == RecordOutput::State::kPipeClosed && summary.stats.hits > 0) {
    return kExitHit;
  }
  if (!output->ok()) return kExitError;
  if (!options.quiet) terminal.PrintSummary(summary);
  if (summary.stats.hits > 0) return kExitHit;
  if (options.strict && LeftBlindSpots(summary.skipped)) return kExitIncomplete;
  return kExitNoHit;
}

int Main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = ParseCommandLine(argc, argv, &options)) return *status;

  // Everything is checked before anything is scanned or the log touched.
  Platform& platform = Platform::Default();
  for (const std::string& folder : options.folders) {
    if (options.check_signatures) break;
    if (!platform.IsFolder(folder)) {
      std::cerr << "quarnel-scan: " << folder << ": not a folder or does not exist\n";
      return kExitError;
    }
  }
  SignatureList signatures;
  if (!LoadSignatureList(platform, options, &signatures)) return kExitError;

#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A reader that goes away (| head -1) is seen as a failed write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const bool terminal = QUARNEL_ISATTY(QUARNEL_FILENO(stdout)) != 0;
  RecordOutput output(stdout, terminal || options.line_buffered);
  if (options.check_signatures) return ReportSignatureCheck(signatures, &output);

  if (signatures.zero_byte) {
    std::cerr << "quarnel-scan: " << *options.signature_file << ": "
              << DescribeListFinding(signatures, signatures.findings.front()) << "\n";
    return kExitError;
  }
  for (const SignatureFinding& finding : signatures.findings) {
    std::cerr << "quarnel-scan: warning: signature " << DescribeListFinding(signatures, finding)
              << "\n";
  }
  return RunScans(platform, options, signatures, &output);
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) { return quarnel::Main(argc, argv); }
