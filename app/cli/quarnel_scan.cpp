// quarnel-scan: the terminal front end. Scans each FOLDER exactly as the window scans a dropped
// folder and prints every hit on standard output.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "app/cli/baseline.h"
#include "app/cli/command_line.h"
#include "app/cli/is_terminal.h"
#include "app/cli/make_printer.h"
#include "app/cli/printer.h"
#include "app/cli/record_output.h"
#include "app/cli/rule_list.h"
#include "app/cli/run_excludes.h"
#include "app/cli/run_inputs.h"
#include "app/cli/signature_list.h"
#include "app/cli/terminal_front_end.h"
#include "app/cli/watch_run.h"
#include "app/open_file_limit.h"
#include "engine/base/shell_quote.h"
#include "engine/platform/platform.h"
#include "engine/scan/scan_job.h"

namespace quarnel {
namespace {

bool LeftBlindSpots(const SkipCounts& skipped) {
  for (size_t i = 0; i < kSkipReasonCount; ++i) {
    if (skipped[i] > 0 && LeavesBlindSpot(static_cast<SkipReason>(i))) return true;
  }
  return false;
}

// A glob that left nothing out may be mistyped: it is said, not silently kept.
void WarnOfUnusedExcludes(const RunSummary& summary) {
  auto warn = [](const char* option, const std::vector<std::string>& patterns,
                 const std::vector<uint64_t>& counts) {
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (i < counts.size() && counts[i] > 0) continue;
      const std::string& p = patterns[i];
      std::cerr << "quarnel-scan: warning: " << option << " "
                << (NeedsQuoting(p) ? QuoteForDisplay(p) : "'" + p + "'") << " matched nothing\n";
    }
  };
  warn("--exclude", summary.exclude.files, summary.stats.excluded.files);
  warn("--exclude-dir", summary.exclude.folders, summary.stats.excluded.folders);
}

// A scan has only as many threads as it can hold descriptors for: a -j past that is lowered, and
// said; a limit of open files too low for any scan is refused before anything is scanned.
bool FitThreadsToOpenFileLimit(Platform& platform, Options* options) {
  const unsigned served = ThreadsServed(platform, options->threads);
  const size_t limit = platform.Descriptors().limit();
  if (served == 0) {
    std::cerr << "quarnel-scan: " << limit << " open files (ulimit -n) are too few for a scan\n";
    return false;
  }
  if (options->threads > served) {
    std::cerr << "quarnel-scan: warning: -j " << options->threads << " lowered to " << served
              << ": " << limit << " open files (ulimit -n) serve no more threads\n";
    options->threads = served;
  }
  return true;
}

// Scans every operand in turn into summary: a folder is walked, a file examined as itself, and
// files given one after another are examined together in one scan when the run of them ends.
// Anything else is named with its reason, and the other operands are scanned all the same. A
// path of a list that the excludes match is only counted.
void ScanOperands(Platform& platform, const RunInputs& in, const ScanSettings& shared,
                  TerminalFrontEnd& terminal, const RecordOutput& output, RunSummary* summary) {
  TextList files;
  auto run_scan = [&](const Text folder, const ExcludeRules& exclude) {
    ScanSettings scan = shared;
    scan.exclude = exclude;
    scan.files = std::move(files);
    files.clear();
    ScanJob job(platform, folder, terminal, scan);
    terminal.BeginFolder();
    job.Run();
    summary->stats.Add(job.stats());
  };
  summary->stats.excluded = {std::vector<uint64_t>(in.exclude.files.size()),
                             std::vector<uint64_t>(in.exclude.folders.size())};
  const ExcludeRules here = in.exclude.Below(platform, ".");
  for (size_t i = 0; i < in.operands.size() && output.ok(); ++i) {
    const Text& operand = in.operands[i];
    const bool is_folder = platform.IsFolder(operand);
    if (i >= in.listed_from && !in.exclude.empty()) {
      const ExcludedBy by = ListedPathExcluded(in.exclude, here, operand, is_folder);
      if (by) {
        summary->stats.excluded.Add(by);
        continue;
      }
    }
    if (is_folder) {
      if (!files.empty()) run_scan(files.front(), shared.exclude);
      const ExcludeRules below = in.exclude.Below(platform, operand);
      if (in.baseline != nullptr) in.baseline->NoteScanned(operand, below);
      run_scan(operand, below);
      continue;
    }
    std::unique_ptr<ReadableFile> file;
    Status why = platform.OpenForRead(operand, false, &file);
    if (why.ok()) {
      if (in.baseline != nullptr) in.baseline->NoteScanned(operand);
      files.push_back(operand);
      continue;
    }
    // The files before it are scanned first, so that everything is told in the order given.
    if (!files.empty()) run_scan(files.front(), shared.exclude);
    terminal.ClearProgress();
    std::cerr << "quarnel-scan: " << QuoteForDisplay(operand) << ": " << why.ToString() << "\n";
    summary->operand_errors.push_back({operand, std::move(why)});
  }
  if (!files.empty() && output.ok()) run_scan(files.front(), shared.exclude);
  terminal.ClearProgress();
}

// The rest of the summary once every scan has ended: with --baseline the earlier hits cleared,
// which are printed here, then what the front end counted.
void CompleteSummary(const Options& options, const RunInputs& in, const TerminalFrontEnd& terminal,
                     const ExcludeRules& exclude, const RecordOutput& output, Printer* printer,
                     RunSummary* summary) {
  if (in.baseline != nullptr && output.ok()) {
    summary->baseline = terminal.baseline_counts();
    for (const JsonPath& path : in.baseline->Cleared()) {
      printer->Cleared(path);
      ++summary->baseline->cleared;
    }
  }
  summary->skipped = terminal.skipped();
  summary->log_path = in.log_path;
  summary->log_error = terminal.log_error();
  summary->known_good_not_saved = terminal.known_good_not_saved();
  summary->known_good_error = terminal.known_good_error();
  summary->signature_hits = terminal.signature_hits();
  summary->rule_hits = terminal.rule_hits();
  summary->findings = in.signatures.findings;
  summary->exclude = exclude;
  summary->no_log_reason = in.no_log_reason;
  summary->max_file_size = options.max_file_size;
}

// Against a baseline, only new and changed hits are news.
uint64_t NewsIn(const RunSummary& summary) {
  return summary.baseline ? summary.baseline->new_hits + summary.baseline->changed
                          : summary.stats.hits;
}

// The exit status of a run, as grep's: an error wins over a hit, a hit over a blind spot.
int ExitStatusFor(const RunSummary& summary, RecordOutput::State output, bool out_of_memory,
                  bool strict) {
  // The scan did not finish: a write error was told; a reader gone away is no one's news.
  if (output == RecordOutput::State::kPipeClosed && NewsIn(summary) > 0) return kExitHit;
  if (output != RecordOutput::State::kOk) return kExitError;
  // Records lost on the way, or files left unexamined for want of memory, are an error too.
  if (!summary.operand_errors.empty() || out_of_memory) return kExitError;
  if (summary.stats.log_failures > 0 || summary.known_good_not_saved > 0) return kExitError;
  if (NewsIn(summary) > 0) return kExitHit;
  if (strict && LeftBlindSpots(summary.skipped)) return kExitIncomplete;
  return kExitNoHit;
}

// Scans every operand, prints the summary and returns the exit status.
int RunScans(Platform& platform, const Options& options, RunInputs& in, RecordOutput* output) {
  const auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<Printer> printer =
      MakePrinter(options.format, options.null_terminate, platform, output, in.report.get());
  TerminalFrontEnd terminal(in.signatures.lines, printer.get(), output,
                            TerminalSettingsFor(platform, options, in));
  const ScanSettings shared = ScanSettingsFor(options, in);
  RunSummary summary;
  bool watch_failed = false;
  if (options.watch) {
    watch_failed = !WatchOperands(platform, options, &in, shared, terminal, &summary);
  } else {
    ScanOperands(platform, in, shared, terminal, *output, &summary);
  }
  CompleteSummary(options, in, terminal, shared.exclude, *output, printer.get(), &summary);
  summary.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printer->Summary(summary);
  output->Flush();

  if (output->ok()) {
    WarnOfUnusedExcludes(summary);
    if (!options.quiet) terminal.PrintSummary(summary);
    if (summary.operand_errors.empty() && terminal.ran_out_of_memory()) {
      std::cerr << "quarnel-scan: out of memory: the scan could not examine everything\n";
    }
  }
  const int status =
      ExitStatusFor(summary, output->state(), terminal.ran_out_of_memory(), options.strict);
  // A watch tells its hits as they come, for as long as it runs: its end is news only when it
  // failed.
  if (options.watch) return watch_failed || status == kExitError ? kExitError : kExitNoHit;
  return status;
}

int Main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file size limit (ulimit -f) must fail a write with EFBIG, told and taken back as any
  // failed write, instead of killing the scan part-way through a record.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  Options options;
  if (const std::optional<int> status = ParseCommandLine(argc, argv, &options)) return *status;

#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A reader that goes away (| head -1) is seen as a failed write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const bool terminal = IsTerminal(stdout);
  // A watch's hits are news the moment they are found, whoever reads them.
  RecordOutput output(stdout, terminal || options.line_buffered || options.watch);
  Platform& platform = Platform::Default();
  if (options.list_rules) return ListRules(platform, options, &output);

  // Everything is checked before anything is scanned or the log touched.
  RunInputs in;
  if (!LoadRunInputs(platform, options, &in)) return kExitError;
  if (options.check_signatures) return ReportSignatureCheck(in.signatures, &output);
  if (!ReportSignatureFindings(in.signatures)) return kExitError;
  if (!FitThreadsToOpenFileLimit(platform, &options)) return kExitError;
  if (!OpenReport(platform, options, &output, &in)) return kExitError;
  return RunScans(platform, options, in, &output);
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) {
  quarnel::RaiseOpenFileLimit();
  return quarnel::Main(argc, argv);
}
