// quarnel-scan's command line: what the user asked for, or the reason to end at once.
#ifndef QUARNEL_APP_CLI_COMMAND_LINE_H_
#define QUARNEL_APP_CLI_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel {

// quarnel-scan's exit statuses.
enum ExitStatus : int {
  kExitNoHit = 0,       // --check-signatures: no finding
  kExitHit = 1,         // --check-signatures: findings
  kExitError = 2,       // misuse, unusable input, output that could not be written, or no hit
                        // in a scan that memory ran out for
  kExitIncomplete = 3,  // --strict: no hit, but something that could hold a shell went unread
};

// What standard output carries.
enum class OutputFormat {
  kPlain,    // each hit's path
  kExplain,  // PATH:LINE:OFFSET: SIGNATURE for each hit
  kJson,     // JSON Lines: hits, what was not examined, then a summary
};

struct Options {
  // Read in the order given; "-" is standard input.
  std::vector<std::string> signature_files;
  // After the files' lines, in the order given.
  std::vector<std::string> extra_signatures;
  // Regular expressions: those of each --regex-file in turn, then each --regex.
  std::vector<std::string> pattern_files;
  std::vector<std::string> patterns;
  // Rule files (engine/detect/rule_file.h), each a FILE or the shipped set's name ("php"), read
  // in turn into one set; the files no signature hits are examined by it.
  std::vector<std::string> rule_sets;
  // Print each rule's id and description (of rule_sets, or the shipped set) and exit.
  bool list_rules = false;
  // The eight defaults too, before the other lines (they apply alone when no signature or rule is
  // given).
  bool defaults = false;
  // ASCII letters match either case, in lines and patterns.
  bool ignore_case = false;
  std::optional<std::string> log_path;
  bool no_log = false;
  bool null_terminate = false;
  OutputFormat format = OutputFormat::kPlain;
  // Where every record of --json is appended as well, whatever standard output carries.
  std::optional<std::string> report;
  bool quiet = false;
  // No line for each file or folder that could not be read.
  bool no_messages = false;
  bool strict = false;
  bool check_signatures = false;
  bool line_buffered = false;
  // 0: one per core.
  unsigned threads = 0;
  // A line counts at every byte offset of the whole file, zero bytes included.
  bool thorough = false;
  // Globs of files and folders left out (counted in the summary).
  std::vector<std::string> exclude_files;
  std::vector<std::string> exclude_folders;
  // Lists of SHA-256 digests of files known to be good.
  std::vector<std::string> known_good_files;
  // Where a sha256sum line for every hit is appended.
  std::optional<std::string> save_known_good;
  // An earlier --json output: only what changed since is told.
  std::optional<std::string> baseline;
  // Folders not entered when they lie on another file system than their operand.
  bool one_file_system = false;
  // Links found below an operand are not followed (-P, as find's).
  bool no_follow = false;
  // Files larger than this many bytes are not examined.
  std::optional<uint64_t> max_file_size;
  // Lists of files to examine ("-": standard input): one path a line, or for files0_from each
  // ended by a zero byte. Their paths follow the operands: each --files-from list in turn, then
  // each --files0-from list.
  std::vector<std::string> files_from;
  std::vector<std::string> files0_from;
  // Watch the operands, all folders, and examine each file written below them until a signal
  // ends the run; with initial_scan, scan them whole first.
  bool watch = false;
  bool initial_scan = false;
  // The operands: folders and files.
  std::vector<std::string> folders;
};

// Reads the arguments into *options. Returns the exit status when the program ends here: 0 once
// the help or the version is printed, 2 after a misuse, which is told on standard error; nullopt
// when the program goes on.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options* options);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_COMMAND_LINE_H_
