#include "app/cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "engine/base/byte_size.h"
#include "engine/base/shell_quote.h"
#include "engine/walk/glob.h"
#include "quarnel_version.h"

namespace quarnel {
namespace {

constexpr char kVersion[] = "quarnel-scan " QUARNEL_VERSION;
constexpr unsigned kMaxThreads = 1024;

// CLI11 reads "--log=" as a bare "--log" and takes the next argument for its value. A zero byte,
// which no argument can hold, stands in for the empty value until the value is stored.
constexpr char kEmptyMark = '\0';

// Every string value passes through this first: it gives back the empty value the mark stood for.
CLI::Validator RestoreEmpty() {
  return CLI::Validator(
      [](std::string& value) {
        if (!value.empty() && value.back() == kEmptyMark) value.pop_back();
        return std::string();
      },
      "");
}

// A FILE named by the empty string is a slip, never a file.
CLI::Validator NonEmptyFile() {
  return CLI::Validator(
      [](std::string& value) {
        return value.empty() ? std::string("the FILE name is empty") : std::string();
      },
      "");
}

// A value as a message shows it: quoted, and on one line whatever its bytes.
std::string Shown(const std::string& value) {
  return NeedsQuoting(value) ? QuoteForDisplay(value) : "'" + value + "'";
}

// Decimal only: CLI11 on its own reads "010" as octal and lets " 8" through.
CLI::Validator ThreadCount() {
  return CLI::Validator(
      [](std::string& value) {
        unsigned n = 0;
        const char* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, n);
        if (error != std::errc() || stop != end || n < 1 || n > kMaxThreads) {
          return Shown(value) + " is not a number of threads from 1 to " +
                 std::to_string(kMaxThreads);
        }
        value = std::to_string(n);
        return std::string();
      },
      "");
}

// A SIZE: bytes, or with a K, M or G suffix.
CLI::Validator SizeValue() {
  return CLI::Validator(
      [](std::string& value) {
        uint64_t bytes = 0;
        if (ParseSize(value, &bytes) && bytes > 0) return std::string();
        return Shown(value) + " is not a size (a number of bytes from 1, or with K, M or G)";
      },
      "");
}

// A glob that is not well formed would leave out nothing, without a word.
CLI::Validator GlobPattern(bool for_files) {
  return CLI::Validator(
      [for_files](std::string& value) {
        const Glob glob(value);
        if (!glob.error().empty()) return Shown(value) + ": " + glob.error();
        if (for_files && glob.folders_only()) {
          return Shown(value) + " ends in '/', which names folders: use --exclude-dir";
        }
        return std::string();
      },
      "");
}

// The help as GNU tools lay it out: "-f, --signatures FILE", long-only options lined up with the
// long names of the others, usage first, no separate list of positionals.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(28); }

  // An operand is required but for --check-signatures and the lists of files, so CLI11 would
  // show it as optional.
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [OPTIONS] FOLDER|FILE...\n       " + name +
           " [OPTIONS] --files-from LIST [FOLDER|FILE...]\n";
  }

  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    if (positional) return opt->get_name();
    const auto& shorts = opt->get_snames();
    return (shorts.empty() ? "    " : "-" + shorts.front() + ", ") + "--" +
           opt->get_lnames().front();
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    return opt->get_type_size() == 0 ? "" : " " + opt->get_type_name();
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override {
    std::string help = make_usage(app, name) + "\n" + app->get_description() + "\n\nOptions:\n";
    for (const CLI::Option* opt :
         app->get_options([](const CLI::Option* o) { return o->nonpositional(); })) {
      help += make_option(opt, false);
    }
    return help + "\n" + app->get_footer() + "\n";
  }
};

// An option that takes no value, as CLI11 tells one when it reads it.
bool IsFlag(const CLI::Option& option) { return option.get_items_expected_max() == 0; }

// What the user typed: the mark that stood for an empty value taken away.
std::string Typed(std::string arg) {
  std::erase(arg, kEmptyMark);
  return arg;
}

// The option that arg names as CLI11 reads it: "--name" or "--name=value"; in a cluster of short
// options ("-qf") the first that takes a value, else the last. Null when it names none.
const CLI::Option* OptionNamedBy(const CLI::App& app, std::string arg) {
  std::string name;
  std::string rest;
  if (CLI::detail::split_long(arg, name, rest)) return app.get_option_no_throw("--" + name);
  while (CLI::detail::split_short(arg, name, rest)) {
    const CLI::Option* option = app.get_option_no_throw("-" + name);
    if (option == nullptr || rest.empty() || !IsFlag(*option)) return option;
    arg = "-" + rest;
  }
  return nullptr;
}

// Arguments that no option took, in the order typed.
std::string Unexpected(const CLI::App& app) {
  const std::vector<std::string> extras = app.remaining();
  std::string shown;
  for (const std::string& extra : extras) shown += (shown.empty() ? "" : " ") + Typed(extra);
  return (shown.starts_with("-") ? "unknown option" : "unexpected argument") +
         std::string(extras.size() > 1 ? "s " : " ") + shown;
}

// The first option given together with one it excludes, in the order CLI11 checks them.
std::string Excluded(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() == 0) continue;
    for (const CLI::Option* other : option->get_excludes()) {
      if (other->count() == 0) continue;
      return option->get_name() + " and " + other->get_name() + " cannot be given together";
    }
  }
  return std::string();
}

// Where parsing stopped: what CLI11 was reading when it threw. args are last first and CLI11
// takes each off the end before reading it, so it is the one after those left.
struct StopPoint {
  const std::vector<std::string>& typed;  // every argument, last first
  size_t left;                            // arguments not yet read
  const CLI::Option* Option(const CLI::App& app) const {
    return left < typed.size() ? OptionNamedBy(app, typed[left]) : nullptr;
  }
};

// The one line that tells a misuse, in our words, naming the option: by CLI11's error type and
// the parser's state, never by its wording. Our validators word their own messages, which CLI11
// prefixes with the option's name; any other error keeps CLI11's words.
std::string Explain(const CLI::ParseError& error, const CLI::App& app, const StopPoint& stop) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) return Unexpected(app);
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const std::string excluded = Excluded(app);
    if (!excluded.empty()) return excluded;
  }
  const CLI::Option* option = stop.Option(app);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && option != nullptr) {
    // A flag given a value ("--json=x"), or a value left off at the very end ("--log").
    if (IsFlag(*option)) return option->get_name() + " takes no value";
    if (stop.left == 0) return option->get_name() + " needs a value: " + option->get_type_name();
    return option->get_name() + " takes one value";
  }
  return Typed(error.what());
}

// Checks of our own once CLI11 has read the arguments: the misuse, or empty.
// What a watch cannot do: it tells each hit as it comes, of folders it keeps looking at.
std::string WatchMisuse(const Options& options) {
  if (!options.watch) return options.initial_scan ? "--initial-scan needs --watch" : "";
  for (const auto& [given, option] : {std::pair{options.baseline.has_value(), "--baseline"},
                                      std::pair{!options.files_from.empty(), "--files-from"},
                                      std::pair{!options.files0_from.empty(), "--files0-from"},
                                      std::pair{options.check_signatures, "--check-signatures"},
                                      std::pair{options.list_rules, "--list-rules"}}) {
    if (given) return std::string("--watch cannot be used with ") + option;
  }
  if (options.folders.empty()) return "--watch needs a FOLDER to watch";
  return "";
}

std::string Misuse(const Options& options) {
  if (std::string misuse = WatchMisuse(options); !misuse.empty()) return misuse;
  if (options.folders.empty() && options.files_from.empty() && options.files0_from.empty() &&
      !options.check_signatures && !options.list_rules) {
    return "no FOLDER or FILE to scan (nor --files-from LIST)";
  }
  // Standard input can be read once.
  const char* first_reader = nullptr;
  auto reads_stdin = [&](const std::vector<std::string>& names, const char* option) {
    if (std::find(names.begin(), names.end(), "-") == names.end()) return std::string();
    if (first_reader != nullptr || std::count(names.begin(), names.end(), "-") > 1) {
      return std::string(option) + ": standard input ('-') is read once; " +
             (first_reader ? first_reader : option) + " - reads it already";
    }
    first_reader = option;
    return std::string();
  };
  for (const auto& [names, option] : {std::pair{&options.signature_files, "--signatures"},
                                      std::pair{&options.pattern_files, "--regex-file"},
                                      std::pair{&options.files_from, "--files-from"},
                                      std::pair{&options.files0_from, "--files0-from"}}) {
    std::string misuse = reads_stdin(*names, option);
    if (!misuse.empty()) return misuse;
  }
  return std::string();
}

// CLI11 repeats arguments in its messages as they are. Where an argument holds a control, each
// word of the message that holds one is quoted, so that it reaches the terminal as one line of
// plain text; other messages stay as CLI11 words them.
std::string QuoteArguments(const std::string& what, const std::vector<std::string>& args) {
  if (std::none_of(args.begin(), args.end(), [](std::string_view arg) {
        if (arg.ends_with(kEmptyMark)) arg.remove_suffix(1);  // the user typed none
        return NeedsQuoting(arg);
      })) {
    return what;
  }
  std::string quoted;
  size_t at = 0;
  for (size_t space; (space = what.find(' ', at)) != std::string::npos; at = space + 1) {
    quoted += QuoteForDisplay(std::string_view(what).substr(at, space - at)) + ' ';
  }
  return quoted + QuoteForDisplay(std::string_view(what).substr(at));
}

// A flag that picks what standard output carries.
CLI::Option* FormatFlag(CLI::App& app, const std::string& name, OutputFormat format,
                        OutputFormat* chosen, const std::string& help) {
  return app
      .add_flag_callback(
          name, [format, chosen] { *chosen = format; }, help)
      ->disable_flag_override();
}

// Where the signatures come from and how they match.
void DescribeSignatures(CLI::App& app, Options* o) {
  app.add_option("-f,--signatures", o->signature_files,
                 "read the signature lines from FILE (\"-\": standard input);\n"
                 "a \"\\n\" without \"\\r\" before it counts as \"\\r\\n\"; repeatable,\n"
                 "each FILE's lines in turn")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(NonEmptyFile());
  // One SIG per -e: CLI11's lists would otherwise take the FOLDERs after it as signatures.
  app.add_option("-e,--signature", o->extra_signatures,
                 "one more signature line, after those of FILE (repeatable)\n"
                 "(without -f, -e, --regex, --regex-file and --rules, the window's\n"
                 "eight default signatures)")
      ->type_name("SIG")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty());
  app.add_option("--regex", o->patterns,
                 "one more signature, a regular expression (Vectorscan's syntax);\n"
                 "counted where its leftmost match starts at a character start\n"
                 "(repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty());
  app.add_option("--regex-file", o->pattern_files,
                 "regular expressions from FILE, one a line; lines starting with '#'\n"
                 "and empty lines are left out (repeatable)")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(NonEmptyFile());
  app.add_option("--rules", o->rule_sets,
                 "examine the files that no signature hits by the rules of FILE, or\n"
                 "of the set Quarnel ships for NAME: 'php' hunts PHP web shells in\n"
                 "what PHP itself would run, undoing escapes, joined strings and\n"
                 "encoded layers (each file's first 32 MiB); repeatable; alone, the\n"
                 "rules replace the eight default signatures")
      ->type_name("NAME|FILE")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(NonEmptyFile());
  app.add_flag("--list-rules", o->list_rules,
               "print each rule's id and description, a tab between them, and exit\n"
               "(the --rules given, else the shipped set)")
      ->disable_flag_override();
  app.add_flag("--defaults", o->defaults, "the eight default signatures too, before the others")
      ->disable_flag_override();
  app.add_flag("-i,--ignore-case", o->ignore_case,
               "ASCII letters match either case, in signature lines and patterns")
      ->disable_flag_override();
}

// The log and what standard output carries; the choices that exclude each other.
void DescribeOutput(CLI::App& app, Options* o) {
  CLI::Option* log =
      app.add_option("--log", o->log_path,
                     "append hit records to FILE, a regular file (default: list_log.txt\n"
                     "beside this program when run from its build folder, otherwise\n"
                     "$XDG_STATE_HOME/quarnel/ or ~/.local/state/quarnel/, none\n"
                     "without HOME; on Windows beside quarnel-scan.exe)")
          ->type_name("FILE")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->transform(RestoreEmpty())
          ->check(NonEmptyFile());
  app.add_flag("--no-log", o->no_log, "write no hit log")->excludes(log)->disable_flag_override();
  CLI::Option* null = app.add_flag("-0,--null", o->null_terminate,
                                   "end each printed record with a zero byte, not a newline, and "
                                   "print\npaths exactly as they are")
                          ->disable_flag_override();
  CLI::Option* json = FormatFlag(app, "--json", OutputFormat::kJson, &o->format,
                                 "print JSON Lines: a record for each hit and for each file or\n"
                                 "folder not examined, then a summary")
                          ->excludes(null);
  CLI::Option* explain =
      FormatFlag(app, "--explain", OutputFormat::kExplain, &o->format,
                 "print PATH:LINE:OFFSET: SIGNATURE for each hit: the signature\n"
                 "line that decided and where it is (offset from 0); for a rule's\n"
                 "hit PATH:LINE:OFFSET: RULE: MATCHED TEXT, the rule followed by\n"
                 "(LAYER) when it matched in decoded text")
          ->excludes(json);
  CLI::Option* report =
      app.add_option("--report", o->report,
                     "also append the records of --json to FILE, each line whole as\n"
                     "soon as it is printed, whatever standard output carries")
          ->type_name("FILE")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->transform(RestoreEmpty())
          ->check(NonEmptyFile());
  app.add_flag("--line-buffered", o->line_buffered, "flush standard output after every record")
      ->disable_flag_override();
  app.add_flag("-q,--quiet", o->quiet, "no summary on standard error")->disable_flag_override();
  app.add_flag("-s,--no-messages", o->no_messages,
               "do not name each file or folder that could not be read")
      ->disable_flag_override();
  app.add_flag("--strict", o->strict,
               "exit 3 when no hit was found but a file or folder could not be read")
      ->disable_flag_override();
  app.add_flag("--check-signatures", o->check_signatures,
               "check the signature lines, print what the check finds and exit\n"
               "without scanning (no FOLDER needed)")
      ->disable_flag_override()
      ->excludes(json)
      ->excludes(explain)
      ->excludes(report);
}

// What the scan leaves out.
void DescribeWalk(CLI::App& app, Options* o) {
  app.add_flag("--thorough", o->thorough,
               "count a signature at every byte offset of the whole file, zero bytes\n"
               "included, as a plain byte search does (the hits only this finds are\n"
               "marked in --json and counted)")
      ->disable_flag_override();
  app.add_option("--exclude", o->exclude_files,
                 "leave out files and folders (with all below them) whose name, or\n"
                 "with a '/' path below FOLDER, matches the shell GLOB; an absolute\n"
                 "path below a FOLDER is that path; --files-from paths are matched\n"
                 "too (repeatable; counted in the summary; '*' stays within a\n"
                 "folder, '**/' any folders, '{a,b}')")
      ->type_name("GLOB")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(GlobPattern(true));
  app.add_option("--exclude-dir", o->exclude_folders, "as --exclude, for folders only (repeatable)")
      ->type_name("GLOB")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(GlobPattern(false));
  app.add_flag("-x,--one-file-system", o->one_file_system,
               "do not enter folders on another file system than their FOLDER's")
      ->disable_flag_override();
  app.add_flag("-P,--no-follow", o->no_follow,
               "follow no symbolic link found below a FOLDER, to a folder or a\n"
               "file (counted in the summary)")
      ->disable_flag_override();
  app.add_option_function<std::string>(
         "--max-filesize",
         [o](const std::string& value) {
           uint64_t bytes = 0;
           if (ParseSize(value, &bytes)) o->max_file_size = bytes;
         },
         "do not examine files larger than SIZE bytes (K, M, G: times\n"
         "1024, 1024^2, 1024^3; counted in the summary)")
      ->type_name("SIZE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->transform(RestoreEmpty())
      ->check(SizeValue());
}

// Lists of files and digests, and threads.
void DescribeLists(CLI::App& app, Options* o) {
  app.add_option("--files-from", o->files_from,
                 "examine the files listed in LIST (\"-\": standard input), one\n"
                 "path a line, in that order, after the operands (repeatable)")
      ->type_name("LIST")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(NonEmptyFile());
  app.add_option("--files0-from", o->files0_from,
                 "as --files-from, each path ended by a zero byte (find -print0)")
      ->type_name("LIST")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(NonEmptyFile());
  app.add_option("--known-good", o->known_good_files,
                 "files whose SHA-256 is listed in FILE (sha256sum's format) are no\n"
                 "hits, only counted (repeatable)")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(NonEmptyFile());
  app.add_option("--save-known-good", o->save_known_good,
                 "append a sha256sum line for every hit to FILE")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->transform(RestoreEmpty())
      ->check(NonEmptyFile());
  app.add_option("--baseline", o->baseline,
                 "compare with FILE, an earlier --json output: print only new and\n"
                 "changed hits, exit 1 only for them")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->transform(RestoreEmpty())
      ->check(NonEmptyFile());
  app.add_option("-j,--threads", o->threads,
                 "examine files on N threads (default: one per core, more while the disk keeps "
                 "them waiting)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->transform(RestoreEmpty())
      ->check(ThreadCount());
}

void DescribeWatch(CLI::App& app, Options* o) {
  app.add_flag("--watch", o->watch,
               "watch each FOLDER: examine every file written, made or moved in\n"
               "below it, as it lands, until SIGTERM or SIGINT (SIGHUP reads the\n"
               "signatures, rules and known-good lists again)")
      ->disable_flag_override();
  app.add_flag("--initial-scan", o->initial_scan,
               "with --watch: scan each FOLDER whole first, then watch (nothing\n"
               "written meanwhile is missed)")
      ->disable_flag_override();
}

// The options in the order --help shows them.
void Describe(CLI::App& app, Options* o) {
  app.description(
      "Examines each FILE and every file below each FOLDER, and prints the path of each file\n"
      "whose text holds one of the signature lines or, with --rules, that a rule matches. Each\n"
      "hit is also appended to the hit log as \"\\r\\n\" + path.\n"
      "\n"
      "To hunt PHP web shells:  quarnel-scan --rules php --defaults /var/www");
  app.footer(
      "Exit status:\n"
      "  0  no hit (with --strict: and nothing that could hold a shell went unread)\n"
      "  1  at least one hit\n"
      "  2  an error: a misuse, an operand that is neither a folder nor a file that can be\n"
      "     opened (the others are still scanned), a signature file or list of files that\n"
      "     cannot be read, a signature file that holds a zero byte (nothing is scanned), a\n"
      "     rule file that cannot be read or is at fault (FILE:LINE is named), a\n"
      "     --log that is a FIFO, a device or a folder, a --report that records cannot be\n"
      "     appended to, or standard output that cannot be written\n"
      "  3  with --strict: no hit, but a file or folder that could hold a shell could not be read\n"
      "--check-signatures exits 0 without a finding, 1 with findings, 2 on an error.");
  app.formatter(std::make_shared<HelpFormatter>());
  // Paths may start with '/' on Windows too; options are "-x" and "--name" everywhere.
  app.allow_windows_style_options(false);
  app.set_help_flag();

  DescribeSignatures(app, o);
  DescribeOutput(app, o);
  DescribeWalk(app, o);
  DescribeLists(app, o);
  DescribeWatch(app, o);
  app.set_help_flag("-h,--help", "show this help");
  app.set_version_flag("--version", kVersion, "show the version");
  // Required unless only the signatures are checked or a list names the files: see
  // ParseCommandLine.
  app.add_option("FOLDER", o->folders)->transform(RestoreEmpty());
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options* options) {
  CLI::App app("", "quarnel-scan");
  Describe(app, options);
  // CLI11 takes the arguments last first.
  std::vector<std::string> args;
  for (int i = argc - 1; i > 0; --i) {
    std::string arg = argv[i];
    if (arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=') arg += kEmptyMark;
    args.push_back(std::move(arg));
  }
  const std::vector<std::string> typed = args;
  std::string misuse;
  try {
    app.parse(args);
    misuse = Misuse(*options);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << kVersion << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    misuse = Explain(e, app, StopPoint{typed, args.size()});
  }
  if (misuse.empty()) return std::nullopt;
  // What CLI11 left of args: the arguments it had not read, or those no option took.
  std::cerr << "quarnel-scan: " << QuoteArguments(misuse, args)
            << "\nTry 'quarnel-scan --help' for more.\n";
  return 2;
}

}  // namespace quarnel
