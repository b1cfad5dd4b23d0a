#include "app/cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "engine/base/shell_quote.h"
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

// Decimal only: CLI11 on its own reads "010" as octal and lets " 8" through.
CLI::Validator ThreadCount() {
  return CLI::Validator(
      [](std::string& value) {
        unsigned n = 0;
        const char* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, n);
        if (error != std::errc() || stop != end || n < 1 || n > kMaxThreads) {
          const std::string shown =
              NeedsQuoting(value) ? QuoteForDisplay(value) : "'" + value + "'";
          return shown + " is not a number of threads from 1 to " + std::to_string(kMaxThreads);
        }
        value = std::to_string(n);
        return std::string();
      },
      "");
}

// The help as GNU tools lay it out: "-f, --signatures FILE", long-only options lined up with the
// long names of the others, usage first, no separate list of positionals.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(26); }

  // FOLDER is required but for --check-signatures, so CLI11 would show it as optional.
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [OPTIONS] FOLDER...\n";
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

// The one line that tells a misuse. CLI11's own words serve, but for a value given to a flag,
// which it calls "quiet was given a disallowed flag override".
std::string Explain(const CLI::ParseError& error) {
  std::string what = error.what();
  std::erase(what, kEmptyMark);  // as in "--bogus=": the user typed none
  constexpr std::string_view kFlagValue = " was given a disallowed flag override";
  if (!what.ends_with(kFlagValue)) return what;
  return "--" + what.substr(0, what.size() - kFlagValue.size()) + " takes no value";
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

void Describe(CLI::App& app, Options* o) {
  app.description(
      "Lists every file below each FOLDER and prints the path of each file whose text holds one\n"
      "of the signature lines. Each hit is also appended to the hit log as \"\\r\\n\" + path.");
  app.footer(
      "Exit status:\n"
      "  0  no hit (with --strict: and nothing that could hold a shell went unread)\n"
      "  1  at least one hit\n"
      "  2  an error: a misuse, a missing FOLDER, a signature file that cannot be read or holds\n"
      "     a zero byte (nothing is scanned), or standard output that cannot be written\n"
      "  3  with --strict: no hit, but a file or folder that could hold a shell could not be read\n"
      "--check-signatures exits 0 without a finding, 1 with findings, 2 on an error.");
  app.formatter(std::make_shared<HelpFormatter>());
  // Paths may start with '/' on Windows too; options are "-x" and "--name" everywhere.
  app.allow_windows_style_options(false);
  app.set_help_flag();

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
                 "(without -f, -e, --regex and --regex-file, the window's eight\n"
                 "default signatures)")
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
  app.add_flag("--defaults", o->defaults, "the eight default signatures too, before the others")
      ->disable_flag_override();
  app.add_flag("-i,--ignore-case", o->ignore_case,
               "ASCII letters match either case, in signature lines and patterns")
      ->disable_flag_override();
  CLI::Option* log =
      app.add_option("--log", o->log_path,
                     "append hit records to FILE (default: list_log.txt beside\n"
                     "this program when run from its build folder, otherwise\n"
                     "$XDG_STATE_HOME/quarnel/list_log.txt, ~/.local/state/quarnel/;\n"
                     "on Windows beside quarnel-scan.exe)")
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
                 "line that decided and where it is (offset from 0)")
          ->excludes(json);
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
      ->excludes(explain);
  app.add_flag("--thorough", o->thorough,
               "count a signature at every byte offset of the whole file, zero bytes\n"
               "included, as a plain byte search does (the hits only this finds are\n"
               "marked in --json and counted)")
      ->disable_flag_override();
  app.add_option("--exclude", o->exclude_files,
                 "leave out files whose name (or, with a '/', path below FOLDER)\n"
                 "matches GLOB (repeatable; counted in the summary)")
      ->type_name("GLOB")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty());
  app.add_option("--exclude-dir", o->exclude_folders,
                 "leave out folders so matched, with all below them (repeatable)")
      ->type_name("GLOB")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty());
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
  app.add_option("-j,--threads", o->threads,
                 "examine files on N threads (default: one per core, more while the disk keeps "
                 "them waiting)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->transform(RestoreEmpty())
      ->check(ThreadCount());
  app.set_help_flag("-h,--help", "show this help");
  app.set_version_flag("--version", kVersion, "show the version");
  // Required unless only the signatures are checked: see ParseCommandLine.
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
  try {
    app.parse(args);
    if (options->folders.empty() && !options->check_signatures) throw CLI::RequiredError("FOLDER");
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << kVersion << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "quarnel-scan: " << QuoteArguments(Explain(e), args)
              << "\nTry 'quarnel-scan --help' for more.\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace quarnel
