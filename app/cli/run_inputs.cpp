#include "app/cli/run_inputs.h"

#include <iostream>
#include <utility>

#include "app/cli/input_file.h"
#include "app/cli/is_terminal.h"
#include "app/cli/rule_list.h"
#include "app/cli/run_excludes.h"
#include "engine/base/shell_quote.h"
#include "engine/platform/log_place.h"
#include "engine/platform/platform_helpers.h"

namespace quarnel {
namespace {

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

}  // namespace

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

bool ReloadRunInputs(Platform& platform, const Options& options, RunInputs* in) {
  SignatureList signatures;
  std::shared_ptr<const RuleSet> rules;
  auto known_good = std::make_shared<KnownGoodSet>();
  if (!LoadSignatureList(platform, options, &signatures) || !ReportSignatureFindings(signatures) ||
      !LoadRules(platform, options, &rules) ||
      !LoadKnownGood(platform, options, known_good.get())) {
    return false;
  }
  in->signatures = std::move(signatures);
  in->rules = std::move(rules);
  in->known_good = std::move(known_good);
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
  // A watch's scans come and go: a line left from the last would stand stale while it waits.
  settings.show_progress = IsTerminal(stderr) && !options.quiet && !options.watch &&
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

}  // namespace quarnel
