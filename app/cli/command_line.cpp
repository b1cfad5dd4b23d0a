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

// The one line that tells a misuse, in our words, naming the option: CLI11's ("1 required SIZE
// missing", "The following argument was not expected") are taken apart for the names they hold.
std::string Explain(const CLI::ParseError& error) {
  std::string what = error.what();
  std::erase(what, kEmptyMark);  // as in "--bogus=": the user typed none
  const size_t colon = what.find(": ");
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && colon != std::string::npos) {
    // CLI11 was given the arguments last first: back in the order typed.
    std::string extras;
    for (size_t end = what.size(), space; end > colon + 2; end = space) {
      space = what.rfind(' ', end - 1);
      if (space < colon + 2) space = colon + 1;
      extras += (extras.empty() ? "" : " ") + what.substr(space + 1, end - space - 1);
    }
    const bool several = what.find(" arguments were ") != std::string::npos;
    return (extras.starts_with("-") ? "unknown option" : "unexpected argument") +
           std::string(several ? "s " : " ") + extras;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && colon != std::string::npos) {
    // "--log: 1 required FILE missing" is the one a user meets: a value left off at the end.
    const std::string option = what.substr(0, colon);
    const size_t type = what.find(" required ");
    const size_t missing = what.rfind(" missing");
    if (type != std::string::npos && missing != std::string::npos && missing > type) {
      return option + " needs a value: " + what.substr(type + 10, missing - type - 10);
    }
    return option + " takes one value";
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const size_t excludes = what.find(" excludes ");
    if (excludes != std::string::npos) {
      return what.substr(0, excludes) + " and " + what.substr(excludes + 10) +
             " cannot be given together";
    }
  }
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
      "Examines each FILE and every file below each FOLDER, and prints the path of each file\n"
      "whose text holds one of the signature lines. Each hit is also appended to the hit log as\n"
      "\"\\r\\n\" + path.");
  app.footer(
      "Exit status:\n"
      "  0  no hit (with --strict: and nothing that could hold a shell went unread)\n"
      "  1  at least one hit\n"
      "  2  an error: a misuse, an operand that is neither a folder nor a file that can be\n"
      "     opened (the others are still scanned), a signature file or list of files that\n"
      "     cannot be read, a signature file that holds a zero byte (nothing is scanned), a\n"
      "     --log that is a FIFO, a device or a folder, or standard output that cannot be written\n"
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
                 "matches the shell GLOB (repeatable; counted in the summary;\n"
                 "'*' stays within a folder, '**/' any folders, '{a,b}')")
      ->type_name("GLOB")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(GlobPattern(true));
  app.add_option("--exclude-dir", o->exclude_folders,
                 "leave out folders so matched, with all below them (repeatable)")
      ->type_name("GLOB")
      ->allow_extra_args(false)
      ->transform(RestoreEmpty())
      ->check(GlobPattern(false));
  app.add_flag("-x,--one-file-system", o->one_file_system,
               "do not enter folders on another file system than their FOLDER's")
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
  try {
    app.parse(args);
    if (options->folders.empty() && options->files_from.empty() && options->files0_from.empty() &&
        !options->check_signatures) {
      throw CLI::RequiredError("no FOLDER or FILE to scan (nor --files-from LIST)",
                               CLI::ExitCodes::RequiredError);
    }
    // Standard input can be read once.
    const char* first_reader = nullptr;
    auto reads_stdin = [&](const std::vector<std::string>& names, const char* option) {
      if (std::find(names.begin(), names.end(), "-") == names.end()) return;
      if (first_reader != nullptr || std::count(names.begin(), names.end(), "-") > 1) {
        throw CLI::ValidationError(option, std::string("standard input ('-') is read once; ") +
                                               (first_reader ? first_reader : option) +
                                               " - reads it already");
      }
      first_reader = option;
    };
    reads_stdin(options->signature_files, "--signatures");
    reads_stdin(options->pattern_files, "--regex-file");
    reads_stdin(options->files_from, "--files-from");
    reads_stdin(options->files0_from, "--files0-from");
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
