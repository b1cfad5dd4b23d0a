// quarnel-scan: the terminal front end. Scans each FOLDER exactly as the window scans a dropped
// folder and prints every hit's path on standard output.
#include <cstdio>
#include <iostream>
#include <sstream>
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
#include "app/cli/terminal_front_end.h"
#include "engine/file_ops.h"
#include "engine/platform/platform.h"
#include "engine/scan_job.h"
#include "engine/signatures.h"

namespace quarnel {
namespace {

// The whole of a signature file, or of standard input for "-".
Status ReadSignatureFile(Platform& platform, const std::string& name, ByteBuffer* bytes) {
  if (name != "-") {
    Status why;
    *bytes = ReadWholeFile(platform, name, &why);
    return why;
  }
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::ostringstream all;
  all << std::cin.rdbuf();
  *bytes = all.str();
  return std::cin.bad() ? MakeStatus(Status::Code::kIoError) : Status::Ok();
}

// The signature text as the window's box would hold it: the file's lines, then each -e line;
// the eight defaults when neither is given. False, told on standard error, when the file
// cannot be read.
bool BuildSignatureText(Platform& platform, const Options& options, Text* text) {
  if (!options.signature_file && options.extra_signatures.empty()) {
    *text = Text(kDefaultSignatureText);
    return true;
  }
  TextList lines;
  if (options.signature_file) {
    ByteBuffer bytes;
    const Status read = ReadSignatureFile(platform, *options.signature_file, &bytes);
    if (!read.ok()) {
      std::cerr << "quarnel-scan: " << *options.signature_file
                << ": cannot read the signature file: " << read.ToString() << "\n";
      return false;
    }
    lines = SplitText(SignatureTextFromFile(bytes), kLineBreak);
  }
  for (const std::string& sig : options.extra_signatures) lines.push_back(BytesToText(sig));
  *text = JoinSignatureLines(lines);
  return true;
}

// Scans every folder in turn; returns the exit status.
int RunScans(Platform& platform, const Options& options, const Text& signature_text) {
  const Text log_path =
      options.no_log ? Text() : options.log_path.value_or(DefaultLogPath(platform));
  const bool show_progress = QUARNEL_ISATTY(QUARNEL_FILENO(stderr)) != 0;
  TerminalFrontEnd terminal(signature_text, options.null_terminate, show_progress);
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif

  ScanStats total;
  for (const std::string& folder : options.folders) {
    ScanSettings settings;
    settings.log_path = log_path;
    settings.progress = &terminal;
    settings.threads = options.threads;
    ScanJob job(platform, folder, terminal, settings);
    job.Run();
    total.files_examined += job.stats().files_examined;
    total.hits += job.stats().hits;
    total.not_examined += job.stats().not_examined;
  }
  std::fflush(stdout);
  terminal.ClearProgress();
  if (!options.quiet) {
    std::fprintf(
        stderr, "quarnel-scan: %llu files examined, %llu hits, %llu not examined, log: %s\n",
        static_cast<unsigned long long>(total.files_examined),
        static_cast<unsigned long long>(total.hits),
        static_cast<unsigned long long>(total.not_examined),
        log_path.empty() ? "none" : log_path.c_str());
  }
  return total.hits > 0 ? 1 : 0;
}

int Main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = ParseCommandLine(argc, argv, &options)) return *status;

  // Everything is checked before anything is scanned or the log touched.
  Platform& platform = Platform::Default();
  for (const std::string& folder : options.folders) {
    if (!platform.IsFolder(folder)) {
      std::cerr << "quarnel-scan: " << folder << ": not a folder or does not exist\n";
      return 2;
    }
  }
  Text signature_text;
  if (!BuildSignatureText(platform, options, &signature_text)) return 2;
  return RunScans(platform, options, signature_text);
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) { return quarnel::Main(argc, argv); }
