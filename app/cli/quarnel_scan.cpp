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
#define QUARNEL_ISATTY _isatty
#define QUARNEL_FILENO _fileno
#else
#include <unistd.h>
#define QUARNEL_ISATTY isatty
#define QUARNEL_FILENO fileno
#endif

#include "app/cli/baseline.h"
#include "app/cli/command_line.h"
#include "app/cli/input_file.h"
#include "app/cli/make_printer.h"
#include "app/cli/printer.h"
#include "app/cli/record_output.h"
#include "app/cli/rule_list.h"
#include "app/cli/run_excludes.h"
#include "app/cli/signature_list.h"
#include "app/cli/terminal_front_end.h"
#include "app/open_file_limit.h"
#include "engine/base/shell_quote.h"
#include "engine/platform/log_place.h"
#include "engine/platform/platform.h"
#include "engine/platform/platform_helpers.h"
#include "engine/scan/known_good.h"
#include "engine/scan/scan_job.h"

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
  total->known_good += one.known_good;
  total->only_thorough_hits += one.only_thorough_hits;
  auto add = [](const std::vector<uint64_t>& from, std::vector<uint64_t>* to) {
    to->resize(from.size(), 0);
    for (size_t i = 0; i < from.size(); ++i) (*to)[i] += from[i];
  };
  add(one.excluded.files, &total->excluded.files);
  add(one.excluded.folders, &total->excluded.folders);
}

// Reads every --known-good list; false, told on standard error, when one cannot be read or
// holds a line that is no digest.
bool LoadKnownGood(Platform& platform, const Options& options, KnownGoodSet* set) {
  for (const std::string& name : options.known_good_files) {
    // A line that a killed --save-known-good scan left cut short is completed first.
    (void)platform.CompleteAppends(name);
    Status why;
    const ByteBuffer bytes = ReadWholeFile(platform, name, &why);
    std::string error;
    if (!why.ok()) {
      error = "cannot read the known-good list: " + why.ToString();
    } else if (!ParseKnownGood(bytes, set, &error)) {
      error = "not a known-good list: " + error;
    } else {
      continue;
    }
    std::cerr << "quarnel-scan: " << QuoteForDisplay(name) << ": " << error << "\n";
    return false;
  }
  return true;
}

// A log or report (what) that is there must be a regular file: a FIFO, a device or a folder takes
// no record.
bool CheckRecordFile(Platform& platform, const Text& path, const char* what) {
  if (path.empty()) return true;
  std::string problem;
  std::unique_ptr<ReadableFile> file;
  if (platform.IsFolder(path)) {
    problem = "is a folder";
  } else if (platform.OpenForRead(path, false, &file).code() == Status::Code::kSpecialFile) {
    problem = "not a regular file";
  }
  if (problem.empty()) return true;
  std::cerr << "quarnel-scan: " << QuoteForDisplay(path) << ": " << problem << ": cannot be "
            << what << "\n";
  return false;
}

// A file that the run writes (what: "the hit log", "the report") inside a folder it scans is
// examined with what earlier runs wrote in it. A service account's home is often the web root
// (www-data's is /var/www): its default log would lie in the tree it scans. A report holds the
// text that each hit matched: every later scan of the tree finds it a hit.
void WarnOfFileInTree(Platform& platform, const Options& options, const Text& path,
                      const char* what, const char* advice) {
  if (path.empty()) return;
  for (const std::string& folder : options.folders) {
    if (!LiesWithin(platform, path, folder)) continue;
    std::cerr << "quarnel-scan: warning: " << what << " " << QuoteForDisplay(path)
              << " lies inside the scanned folder " << QuoteForDisplay(folder) << advice << "\n";
    return;
  }
}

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

// What a run needs beside its options, all of it read and checked before anything is scanned.
struct RunInputs {
  // The operands as typed, then (from listed_from on) the paths of each --files-from and
  // --files0-from list.
  TextList operands;
  size_t listed_from = 0;
  // The run's excludes, the paths from the top among them told (each walk's: Below its folder).
  ExcludeRules exclude;
  SignatureList signatures;
  std::shared_ptr<const RuleSet> rules;  // with --rules
  std::shared_ptr<const KnownGoodSet> known_good;
  Text log_path;                         // empty: no log
  std::string no_log_reason;             // why not, when --no-log was not given
  std::unique_ptr<Baseline> baseline;    // with --baseline
  std::unique_ptr<RecordOutput> report;  // with --report, opened once all else is checked
};

// Reads the signatures, the known-good lists, the baseline and the lists of files, and checks
// the log; false, told on standard error, at the first that cannot be used.
bool LoadRunInputs(Platform& platform, const Options& options, RunInputs* in) {
  if (!LoadSignatureList(platform, options, &in->signatures)) return false;
  if (!LoadRules(platform, options, &in->rules)) return false;
  auto known_good = std::make_shared<KnownGoodSet>();
  if (!LoadKnownGood(platform, options, known_good.get())) return false;
  in->known_good = std::move(known_good);
  if (options.baseline && !options.check_signatures) {
    in->baseline = std::make_unique<Baseline>(platform);
    std::string error;
    if (!in->baseline->Load(platform, *options.baseline, &error)) {
      std::cerr << "quarnel-scan: " << QuoteForDisplay(*options.baseline) << ": " << error << "\n";
      return false;
    }
  }
  in->log_path = options.no_log     ? Text()
                 : options.log_path ? *options.log_path
                                    : DefaultLogPath(platform);
  // Why there is no log when the user did not ask for none: the default's one way to be none.
  in->no_log_reason = options.no_log ? "" : "no HOME";
  in->operands.assign(options.folders.begin(), options.folders.end());
  in->listed_from = in->operands.size();
  if (options.check_signatures) return true;
  for (const std::string& list : options.files_from) {
    if (!ReadFileList(platform, list, false, &in->operands)) return false;
  }
  for (const std::string& list : options.files0_from) {
    if (!ReadFileList(platform, list, true, &in->operands)) return false;
  }
  if (!MakeRunExcludes(platform, options.exclude_files, options.exclude_folders, in->operands,
                       in->listed_from, &in->exclude)) {
    return false;
  }
  if (!CheckRecordFile(platform, in->log_path, "the hit log")) return false;
  if (!options.log_path) {
    WarnOfFileInTree(platform, options, in->log_path, "the hit log", "; --log FILE keeps it out");
  }
  return true;
}

// --report FILE: made, or found to take records, as the last check before anything is scanned;
// once it fails, the run ends as when standard output fails.
bool OpenReport(Platform& platform, const Options& options, RecordOutput* output, RunInputs* in) {
  if (!options.report) return true;
  const Text& path = *options.report;
  if (!CheckRecordFile(platform, path, "the report")) return false;
  in->report = std::make_unique<RecordOutput>(&platform, path);
  const Status why = in->report->Open();
  if (!why.ok()) {
    std::cerr << "quarnel-scan: " << QuoteForDisplay(path)
              << ": cannot append records to the report: " << why.ToString() << "\n";
    return false;
  }
  output->Join(in->report.get());
  WarnOfFileInTree(platform, options, path, "the report",
                   ": each scan of the folder finds the text of the hits recorded in it");
  return true;
}

// A signature file with a zero byte ends the run before the scan; other findings are warnings.
bool ReportSignatureFindings(const SignatureList& signatures) {
  if (signatures.zero_byte) {
    std::cerr << "quarnel-scan: " << QuoteForDisplay(signatures.zero_byte_file) << ": "
              << DescribeListFinding(signatures, signatures.findings.front()) << "\n";
    return false;
  }
  for (const SignatureFinding& finding : signatures.findings) {
    std::cerr << "quarnel-scan: warning: signature " << DescribeListFinding(signatures, finding)
              << "\n";
  }
  return true;
}

TerminalSettings TerminalSettingsFor(Platform& platform, const Options& options,
                                     const RunInputs& in) {
  TerminalSettings settings;
  // A progress line redraws itself with a terminal's line erase: only on a terminal that has one,
  // and never in a quiet run.
  settings.show_progress = QUARNEL_ISATTY(QUARNEL_FILENO(stderr)) != 0 && !options.quiet &&
                           platform.Environment("TERM") != "dumb";
  settings.name_unread = !options.no_messages;
  settings.save_known_good = options.save_known_good.value_or("");
  settings.platform = &platform;
  settings.patterns = in.signatures.patterns.size();
  settings.rules = in.rules.get();
  settings.baseline = in.baseline.get();
  return settings;
}

// What every scan of the run shares; each adds its files.
ScanSettings ScanSettingsFor(const Options& options, const RunInputs& in) {
  ScanSettings scan;
  scan.log_path = in.log_path;
  scan.threads = options.threads;
  scan.thorough = options.thorough;
  scan.exclude = in.exclude;
  scan.one_file_system = options.one_file_system;
  scan.follow_links = !options.no_follow;
  scan.max_file_size = options.max_file_size.value_or(0);
  scan.ignore_case = in.signatures.ignore_case;
  scan.patterns = in.signatures.patterns;
  scan.compiled_patterns = in.signatures.compiled;
  scan.known_good = in.known_good;
  scan.rules = in.rules;
  // JSON's hit records carry the digest, and a baseline compares by it.
  scan.hash_hits = options.save_known_good.has_value() || options.format == OutputFormat::kJson ||
                   options.report.has_value() || in.baseline != nullptr;
  return scan;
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
    Add(job.stats(), &summary->stats);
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
int RunScans(Platform& platform, const Options& options, const RunInputs& in,
             RecordOutput* output) {
  const auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<Printer> printer =
      MakePrinter(options.format, options.null_terminate, platform, output, in.report.get());
  TerminalFrontEnd terminal(in.signatures.lines, printer.get(), output,
                            TerminalSettingsFor(platform, options, in));
  const ScanSettings shared = ScanSettingsFor(options, in);
  RunSummary summary;
  ScanOperands(platform, in, shared, terminal, *output, &summary);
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
  return ExitStatusFor(summary, output->state(), terminal.ran_out_of_memory(), options.strict);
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
  const bool terminal = QUARNEL_ISATTY(QUARNEL_FILENO(stdout)) != 0;
  RecordOutput output(stdout, terminal || options.line_buffered);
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
