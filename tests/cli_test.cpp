// End-to-end runs of the quarnel-scan binary on fixture trees.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/cli/base64.h"
#include "engine/base/text.h"
#include "engine/detect/pattern_engine.h"
#include "engine/match/signatures.h"
#include "tests/json_lines.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using nlohmann::json;
using testing_util::Exists;
using testing_util::ParseJsonLines;
using testing_util::ReadBytes;
using testing_util::TempDir;
using testing_util::WriteBytes;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the binary through the shell, in the fixture folder, with stdout and stderr caught in
// files; prefix goes before the binary (a command that changes who runs it).
RunResult Scan(const TempDir& tmp, const std::string& args, const std::string& stdin_text = "",
               const std::string& prefix = "") {
  const std::string out = tmp.Join(".out"), err = tmp.Join(".err"), in = tmp.Join(".in");
  tmp.Write(".in", stdin_text);
  const std::string cmd = "cd " + Quote(tmp.path()) + " && " + prefix + QUARNEL_SCAN_BINARY + " " +
                          args + " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err);
  const int rc = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = ReadBytes(out);
  r.err = ReadBytes(err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  ::unlink(in.c_str());
  return r;
}

// A command prefix under which the binary cannot read what mode 000 locks, or why there is none.
// Root reads everything: it gives up the capabilities that override file modes (inherited ones
// too), or else becomes nobody, for whom the fixture folder is opened up.
struct NonReader {
  std::string prefix;
  std::string missing;
};

NonReader FindNonReader(const TempDir& tmp, const std::string& locked_file) {
  if (::geteuid() != 0) return {};
  ::chmod(tmp.path().c_str(), 0777);
  const std::string probe = "cat " + Quote(locked_file) + " >/dev/null 2>&1";
  for (const std::string prefix :
       {"setpriv --bounding-set -dac_override,-dac_read_search --inh-caps=-all ",
        "setpriv --reuid=65534 --regid=65534 --clear-groups "}) {
    if (std::system((prefix + "true").c_str()) == 0 && std::system((prefix + probe).c_str()) != 0) {
      return {prefix, ""};
    }
  }
  return {"",
          "running as root, and setpriv can neither drop the capabilities to override file "
          "modes nor switch to nobody"};
}

size_t Lines(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("www/a.php", "<?php @extract($_REQUEST); ?>");
    tmp_.Write("www/clean.php", "<?php echo 'hello'; ?>");
    tmp_.Write("www/inc/b.php", "x = eval(y);");
    log_ = tmp_.Join("hits.log");
  }
  std::string Log() const { return Quote(log_); }
  TempDir tmp_;
  std::string log_;
};

TEST_F(CliTest, DefaultSignaturesPrintHitsLogThemAndExitOne) {
  const RunResult r = Scan(tmp_, "--log " + Log() + " " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, tmp_.Join("www/a.php") + "\n" + tmp_.Join("www/inc/b.php") + "\n");
  EXPECT_EQ(ReadBytes(log_), "\r\n" + tmp_.Join("www/a.php") + "\r\n" + tmp_.Join("www/inc/b.php"));
  EXPECT_NE(r.err.find("3 files examined, 2 hits"), std::string::npos) << r.err;
}

TEST_F(CliTest, NoHitExitsZeroAndCreatesNoLog) {
  const RunResult r = Scan(tmp_, "-q -e nomatch --log " + Log() + " " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Exists(log_));
}

// A log inside the scanned folder that is not there yet is made, empty, before the walk, so that
// every scan lists it: without a hit it stays empty, and it is counted as examined.
TEST_F(CliTest, LogInsideTheScannedFolderIsMadeBeforeTheWalk) {
  tmp_.MakeFolder("www/logs");
  struct Case {
    std::string cd;
    std::string args;
    std::string log;
  } cases[] = {
      {"", "--log www/logs/l.txt www", "www/logs/l.txt"},
      {"cd www && ", "--log l.txt .", "www/l.txt"},
      {"cd www/inc && ", "--log l.txt ..", "www/inc/l.txt"},
  };
  for (const Case& c : cases) {
    const RunResult r = Scan(tmp_, "-e nomatch " + c.args, "", c.cd);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_NE(r.err.find(": 4 files examined, 0 hits"), std::string::npos) << c.args << r.err;
    EXPECT_TRUE(Exists(tmp_.Join(c.log))) << c.args;
    EXPECT_EQ(ReadBytes(tmp_.Join(c.log)), "") << c.args;
    ::unlink(tmp_.Join(c.log).c_str());
  }
}

TEST_F(CliTest, ErrorsScanNothingAndTouchNoLog) {
  const std::string www = Quote(tmp_.Join("www"));
  struct Case {
    std::string args;
    std::string named;  // what the one-line message must name
    bool usage;         // a misuse of the command line: the hint to --help follows
  };
  const Case cases[] = {
      {"", "FOLDER", true},
      {"--bogus " + www, "--bogus", true},
      {"--bogus= " + www, "--bogus=", true},
      {"-qz " + www, "-z", true},
      {"-e", "--signature", true},  // option without its value
      {"-j 0 " + www, "--threads", true},
      {"-j 1025 " + www, "--threads", true},
      {"-j many " + www, "--threads", true},
      {"-j 2x " + www, "--threads", true},
      {"--threads= " + www, "--threads", true},
      // An empty value is never a file, and "--log=" must not take the FOLDER after it.
      {"--log= " + www, "--log", true},
      {"--log '' " + www, "--log", true},
      {"-f '' " + www, "--signatures", true},
      {"--no-log " + www, "--no-log", true},  // after the --log every case has
      {"-f a -f b " + www, "a: cannot read the signature file", false},
      {"--quiet=yes " + www, "--quiet", true},
      {"-q " + Quote(tmp_.Join("missing")), tmp_.Join("missing") + ": no such file", false},
      {"-f no-such-list " + www, "no-such-list: cannot read the signature file: no such file",
       false},
      {"-f " + www + " " + www, tmp_.Join("www") + ": cannot read the signature file: ", false},
      {"--json -0 " + www, "--json", true},
      {"--json --explain " + www, "--json", true},
      {"--check-signatures --json", "--json", true},
      // A zero byte ends the text there: the lines after it would be lost without a word.
      {"-f zero.txt " + www, "zero.txt: line 2: a zero byte", false},
      {"-f utf16.txt " + www,
       "utf16.txt: line 1: a zero byte: the signature text would end "
       "there (the file is UTF-16",
       false},
      // Operands are quoted as paths are, C1 controls and line breaks too: one line, no escape.
      {"-q " + Quote(tmp_.Join("no\x9B"
                               "1m")),
       "'" + tmp_.Join("no") + "'$'\\233''1m': no such file or directory", false},
      {"-q " + Quote(tmp_.Join("x\ny\xC2\x85")),
       "'" + tmp_.Join("x") + "'$'\\n''y'$'\\302\\205': no such file or directory", false},
      {"-f " + Quote("no\nlist") + " " + www,
       "quarnel-scan: 'no'$'\\n''list': cannot read the signature file", false},
      {"--bogus\x85 " + www, "'--bogus'$'\\205'", true},
      {"-j 1\x9B " + www, "--threads: '1'$'\\233' is not a number", true},
      // No non-empty signature line: no hit would be an all-clear that searched for nothing.
      {"-f empty.txt " + www, "quarnel-scan: no signature: empty.txt holds no signature line",
       false},
      {"-f blank.txt " + www, "quarnel-scan: no signature: blank.txt holds no signature line",
       false},
      {"-f - " + www, "quarnel-scan: no signature: standard input holds no signature line", false},
      {"-e '' " + www, "quarnel-scan: no signature: every -e line is empty", false},
      {"-f empty.txt -e '' " + www, "empty.txt holds no signature line and every -e line is empty",
       false},
      {"--check-signatures -f blank.txt", "quarnel-scan: no signature: blank.txt", false},
      {"--check-signatures -e ''", "quarnel-scan: no signature: every -e line is empty", false},
      // Every misuse in our words, naming the option; no library wording.
      {"--bogus --other " + www, "quarnel-scan: unknown options --bogus --other\n", true},
      {"--max-filesize", "quarnel-scan: --max-filesize needs a value: SIZE\n", true},
      {"--max-filesize 1.5M " + www, "--max-filesize: '1.5M' is not a size", true},
      {"--max-filesize 0 " + www, "--max-filesize: '0' is not a size", true},
      {"--max-filesize 16777216T " + www, "--max-filesize: '16777216T' is not a size", true},
      {"--max-filesize 17179869184G " + www, "--max-filesize: '17179869184G' is not a size", true},
      {"--exclude '[abc' " + www, "quarnel-scan: --exclude: '[abc': unmatched '['\n", true},
      {"--exclude-dir 'a{b,c' " + www, "--exclude-dir: 'a{b,c': unmatched '{'", true},
      {"--exclude " + Quote(std::string(30000, '{') + "a" + std::string(30000, '}')) + " " + www,
       "': braces nested more than 32 deep\n", true},
      {"--exclude cache/ " + www, "'cache/' ends in '/', which names folders: use --exclude-dir",
       true},
      {"--json --null " + www, "--null and --json cannot be given together", true},
      {"--files-from no-such-list", "no-such-list: cannot read the list of files: no such file",
       false},
      {"--files-from=", "--files-from: the FILE name is empty", true},
      {"-f - --files0-from - " + www, "--files0-from: standard input ('-') is read once", true},
      {"--files-from nul-list.txt", "nul-list.txt: the list of files holds a zero byte", false},
  };
  tmp_.Write("nul-list.txt", std::string("www/a.php\0", 10));
  tmp_.Write("empty.txt", "");
  tmp_.Write("blank.txt", "\n\r\n\n");
  tmp_.Write("zero.txt", std::string("eval(\nsh\0ell\n", 12));
  tmp_.Write("utf16.txt", std::string("\xFF\xFE"
                                      "e\0v\0a\0l\0(\0",
                                      12));
  for (const Case& c : cases) {
    const RunResult r = Scan(tmp_, "--log " + Log() + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("quarnel-scan: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\0'), std::string::npos) << c.args;
    const bool hint = r.err.find("\nTry 'quarnel-scan --help' for more.\n") != std::string::npos;
    EXPECT_EQ(hint, c.usage) << c.args << "\n" << r.err;
    EXPECT_EQ(Lines(r.err), c.usage ? 2u : 1u) << c.args << "\n" << r.err;
    EXPECT_FALSE(Exists(log_)) << c.args;
  }
}

TEST_F(CliTest, ConventionalOptionForms) {
  // A folder named like an option, and ending in "=", after "--"; each case finds one file.
  tmp_.Write("--w=/dash.php", "<?php $a = '-foo'; ?>");
  tmp_.Write("--w=/eq.php", "<?php $a = '=-x'; ?>");
  tmp_.Write("--w=/list.php", "<?php $a = '[p,q]'; ?>");
  tmp_.Write("--w=/eval.php", "<?php eval($a); ?>");
  struct Case {
    std::string args;
    std::string out;
  };
  const Case cases[] = {
      // A signature may start with '-'.
      {"-e -foo -- --w=", "--w=/dash.php\n"},
      {"-e-foo -- --w=", "--w=/dash.php\n"},
      {"--signature=-foo -- --w=", "--w=/dash.php\n"},
      {"--signature -foo -- --w=", "--w=/dash.php\n"},
      // After a short option an "=" belongs to the value, as with getopt.
      {"-e=-x -- --w=", "--w=/eq.php\n"},
      // One -e is one signature, never a list, and the argument after it is a FOLDER.
      {"-e '[p,q]' -- --w=", "--w=/list.php\n"},
      {"-e 'eval(' ./--w=", "./--w=/eval.php\n"},
      {"./--w= -e 'eval('", "./--w=/eval.php\n"},
      {"-j2 -e 'eval(' -- --w=", "--w=/eval.php\n"},
      {"--threads=2 -e 'eval(' -- --w=", "--w=/eval.php\n"},
      {"-q0j1 -e 'eval(' -- --w=", std::string("--w=/eval.php\0", 14)},
  };
  for (const Case& c : cases) {
    ::unlink(log_.c_str());
    const RunResult r = Scan(tmp_, "-q --log=" + Log() + " " + c.args);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_EQ(ReadBytes(log_), "\r\n" + c.out.substr(0, c.out.size() - 1)) << c.args;
  }
}

TEST_F(CliTest, SignatureFileLinesAndExtraSignatures) {
  // LF-only lines count as CRLF; an -e line follows the file's lines.
  tmp_.Write("sigs.txt", "nomatch\n@extract\n");
  RunResult r = Scan(tmp_, "--no-log -f " + Quote(tmp_.Join("sigs.txt")) + " -e 'eval(' " +
                               Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, tmp_.Join("www/a.php") + "\n" + tmp_.Join("www/inc/b.php") + "\n");

  // From standard input; a blank line is the empty signature, found in every non-empty file.
  r = Scan(tmp_, "--no-log -q -f - " + Quote(tmp_.Join("www")), "nomatch\r\n\r\nzzz");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);

  // An empty -e is one empty line too.
  r = Scan(tmp_, "--no-log -q -e '' -e nomatch " + Quote(tmp_.Join("www")));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
}

TEST_F(CliTest, RelativeFoldersStayRelativeAndFoldersScanInOrder) {
  const std::string cd = "cd " + Quote(tmp_.path()) + " && ";
  tmp_.Write("second/z.php", "eval(");
  const std::string cmd = cd + QUARNEL_SCAN_BINARY + " --no-log -q -0 second www/ > out.bin";
  ASSERT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
  EXPECT_EQ(ReadBytes(tmp_.Join("out.bin")),
            std::string("second/z.php\0www/a.php\0www/inc/b.php\0", 37));
}

// What holds no unread shell is counted on standard error and listed in JSON, never named: a
// FIFO, a link back up the tree, a folder reached again through a second link and a link to
// nothing.
TEST_F(CliTest, SpecialFilesCyclesAndSecondPathsAreCountedNotNamed) {
  ASSERT_EQ(::mkfifo(tmp_.Join("www/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("gone.php", tmp_.Join("www/dead.php").c_str()), 0);
  ASSERT_EQ(::symlink("..", tmp_.Join("www/inc/loop").c_str()), 0);
  ASSERT_EQ(::symlink("inc", tmp_.Join("www/alias").c_str()), 0);
  RunResult r = Scan(tmp_, "--no-log " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out), 2u) << r.out;  // b.php once, under whichever path came first
  EXPECT_EQ(r.err,
            "quarnel-scan: 3 files examined, 2 hits, 4 not examined (1 special file, 1 link "
            "cycle, 1 already scanned, 1 dangling link), log: none\n");

  r = Scan(tmp_, "--no-log --strict -e nomatch " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 0) << "nothing that could hold a shell went unread";

  r = Scan(tmp_, "--no-log -q --json " + Quote(tmp_.Join("www")));
  std::multiset<std::string> reasons;
  for (const json& record : ParseJsonLines(r.out)) {
    if (record["type"] != "skipped") continue;
    reasons.insert(record["reason"].get<std::string>());
    if (record["reason"] == "special-file") {
      EXPECT_EQ(record["path"]["text"], tmp_.Join("www/pipe"));
      EXPECT_EQ(record["error"], "not a regular file");
    }
    if (record["reason"] == "dangling-link") {
      EXPECT_EQ(record["path"]["text"], tmp_.Join("www/dead.php"));
      EXPECT_EQ(record["error"], "link to nothing");
    }
  }
  EXPECT_EQ(reasons, (std::multiset<std::string>{"already-scanned", "dangling-link", "link-cycle",
                                                 "special-file"}));
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, UnreadableFileAndFolderAreNamedCountedAndChangeNoHit) {
  const std::string args = "--log " + Log() + " " + Quote(tmp_.Join("www"));
  const RunResult plain = Scan(tmp_, args);
  const std::string plain_log = ReadBytes(log_);
  ::unlink(log_.c_str());

  // Both would be hits if they could be read; the file's name is shown quoted.
  const std::string file = tmp_.Write("www/inc/locked\x1b.php", "eval(");
  const std::string folder = tmp_.MakeFolder("www/sealed");
  tmp_.Write("www/sealed/c.php", "eval(");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  const NonReader non_reader = FindNonReader(tmp_, file);
  if (!non_reader.missing.empty()) GTEST_SKIP() << non_reader.missing;

  RunResult r = Scan(tmp_, args, "", non_reader.prefix);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(ReadBytes(log_), plain_log);
  const std::string named = "quarnel-scan: not examined: '" + tmp_.Join("www/inc/locked") +
                            "'$'\\033''.php': permission denied\n";
  const std::string named_folder =
      "quarnel-scan: not examined: folder " + folder + ": permission denied\n";
  EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(named_folder), std::string::npos) << r.err;
  const std::string summary =
      "quarnel-scan: 3 files examined, 2 hits, 2 not examined (1 permission denied, 1 folder "
      "unreadable), log: " +
      log_ + "\n";
  EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 3u) << r.err;

  // No hit: complete for a plain run, a blind spot for --strict; -s names nothing, still counts.
  const std::string no_hit = "--no-log -e nomatch " + Quote(tmp_.Join("www"));
  r = Scan(tmp_, no_hit, "", non_reader.prefix);
  EXPECT_EQ(r.status, 0) << r.err;
  r = Scan(tmp_, "--strict -s " + no_hit, "", non_reader.prefix);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err,
            "quarnel-scan: 3 files examined, 0 hits, 2 not examined (1 permission denied, "
            "1 folder unreadable), log: none\n");
  r = Scan(tmp_, "--strict --no-log " + Quote(tmp_.Join("www")), "", non_reader.prefix);
  EXPECT_EQ(r.status, 1) << "a hit outranks what went unread";

  r = Scan(tmp_, "-q --json " + no_hit, "", non_reader.prefix);
  std::vector<std::string> skipped;
  for (const json& record : ParseJsonLines(r.out)) {
    if (record["type"] == "skipped") {
      skipped.push_back(record["reason"].get<std::string>() + " " +
                        record["path"]["text"].get<std::string>() + ": " +
                        record["error"].get<std::string>());
    }
  }
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped,
            (std::vector<std::string>{"folder-unreadable " + folder + ": permission denied",
                                      "permission-denied " + file + ": permission denied"}));
}

// Records that could not be written are counted with their reason, and the run is an error (an
// error wins over a hit): a lost record is never reported as a complete run.
TEST_F(CliTest, UnwritableLogIsCountedAndFailsTheRun) {
  const std::string log = Quote(tmp_.Join("missing/list_log.txt"));
  RunResult r = Scan(tmp_, "--log " + log + " " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, tmp_.Join("www/a.php") + "\n" + tmp_.Join("www/inc/b.php") + "\n");
  // Told once, however many records fail for the same reason.
  const std::string warning = "warning: could not append a record to";
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r.err;
  EXPECT_NE(r.err.find("(2 records not written: no such file or directory)"), std::string::npos)
      << r.err;

  r = Scan(tmp_, "--json --log " + log + " " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 2);
  const json summary = ParseJsonLines(r.out).back();
  EXPECT_EQ(summary["log_records_not_written"], 2);
  EXPECT_EQ(summary["log_error"], "no such file or directory");
}

// The hit log in the scanned tree under another name (a link, a hard link) is examined as a scan
// of one file after another examines it: with every earlier record in it, at every thread
// count. Every record names a file called MARK..., so the log is a hit once it holds one.
TEST_F(CliTest, LogUnderAnotherNameIsExaminedWithEveryEarlierRecord) {
  struct Case {
    const char* name;
    bool hard_link;
    bool log_there_before;
  };
  for (const Case& c :
       {Case{"link", false, true}, Case{"link to a log not there yet", false, false},
        Case{"hard link", true, true}}) {
    TempDir tmp;
    for (int i = 0; i < 300; ++i) tmp.Write("w/MARK" + std::to_string(i) + ".php", "MARK");
    tmp.MakeFolder("w/sub");  // listed after the folder's own files
    const std::string log = tmp.Join("log.txt");
    const std::string link = tmp.Join("w/sub/copy.txt");
    for (const char* threads : {"1", "2", "8"}) {
      ::unlink(link.c_str());
      ASSERT_TRUE(WriteBytes(log, ""));
      if (!c.log_there_before) ::unlink(log.c_str());
      ASSERT_EQ(
          c.hard_link ? ::link(log.c_str(), link.c_str()) : ::symlink(log.c_str(), link.c_str()),
          0);
      const RunResult r = Scan(tmp, std::string("-q -e MARK -j ") + threads + " --log " +
                                        Quote(log) + " " + Quote(tmp.Join("w")));
      EXPECT_EQ(r.status, 1) << c.name << ", -j " << threads << ": " << r.err;
      EXPECT_NE(r.out.find(link + "\n"), std::string::npos) << c.name << ", -j " << threads;
    }
  }
}

// An operand is a folder or a file, examined as itself and listed as typed; one that is neither
// is named with its reason, the others are scanned and logged all the same, and the run ends as
// an error (an error wins over a hit), with the operand in the JSON summary.
TEST_F(CliTest, OperandsAreFilesOrFoldersAndAMissingOneStopsNothing) {
  const std::string missing = tmp_.Join("missing");
  RunResult r = Scan(
      tmp_, "--log " + Log() + " www/inc/b.php " + Quote(missing) + " " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out,
            "www/inc/b.php\n" + tmp_.Join("www/a.php") + "\n" + tmp_.Join("www/inc/b.php") + "\n");
  EXPECT_EQ(ReadBytes(log_),
            "\r\nwww/inc/b.php\r\n" + tmp_.Join("www/a.php") + "\r\n" + tmp_.Join("www/inc/b.php"));
  EXPECT_NE(r.err.find("quarnel-scan: " + missing + ": no such file or directory\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("4 files examined, 3 hits"), std::string::npos) << r.err;
  r = Scan(tmp_, "--no-log --json " + Quote(missing) + " www/clean.php");
  EXPECT_EQ(r.status, 2) << r.err;
  const json summary = ParseJsonLines(r.out).back();
  EXPECT_EQ(summary["files_examined"], 1);
  ASSERT_EQ(summary["operand_errors"].size(), 1u) << r.out;
  EXPECT_EQ(summary["operand_errors"][0]["path"]["text"], missing);
  EXPECT_EQ(summary["operand_errors"][0]["error"], "no such file or directory");
}

// A list of files is read after the operands, in its order, each path an operand: a file is
// examined as itself, a folder walked, a missing one named (exit 2) without stopping the rest.
TEST_F(CliTest, ListsOfFilesByLinesOrZeroBytesFromAFileOrStandardInput) {
  tmp_.Write("list.txt", "www/inc/b.php\nmissing.php\n\nwww\n");
  RunResult r = Scan(tmp_, "--no-log www/clean.php --files-from list.txt");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "www/inc/b.php\nwww/a.php\nwww/inc/b.php\n");
  EXPECT_NE(r.err.find("quarnel-scan: missing.php: no such file or directory\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("5 files examined, 3 hits"), std::string::npos) << r.err;

  // Names with a line break need zero bytes between them (find -print0).
  tmp_.Write("www/two\nlines.php", "eval(");
  r = Scan(tmp_, "--no-log --files0-from - -0",
           std::string("www/two\nlines.php\0www/clean.php\0www/a.php\0", 42));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, std::string("www/two\nlines.php\0www/a.php\0", 28));
  EXPECT_NE(r.err.find("3 files examined, 2 hits"), std::string::npos) << r.err;
  r = Scan(tmp_, "--no-log --files-from -", "www/clean.php\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 file examined, 0 hits"), std::string::npos) << r.err;
}

// --max-filesize is the user's choice, as an exclude is: counted, never a blind spot for --strict.
TEST_F(CliTest, FilesLargerThanTheLimitAreCountedNotExamined) {
  tmp_.Write("www/backup.php", "eval(" + std::string(2000, 'x'));
  RunResult r = Scan(tmp_, "--no-log --max-filesize 1k -e 'eval(' www");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "www/inc/b.php\n");
  EXPECT_NE(r.err.find("1 not examined (1 larger than 1K)"), std::string::npos) << r.err;
  r = Scan(tmp_, "--no-log --max-filesize 1K --strict --json -e nomatch www/backup.php");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<json> records = ParseJsonLines(r.out);
  ASSERT_EQ(records.size(), 2u) << r.out;
  EXPECT_EQ(records[0]["reason"], "too-large");
  EXPECT_EQ(records[0]["error"], "larger than 1K");
  EXPECT_EQ(records[1]["skipped"]["too-large"], 1);
  r = Scan(tmp_, "--no-log --max-filesize 3M -e 'eval(' www");
  EXPECT_EQ(r.out, "www/backup.php\nwww/inc/b.php\n");
}

// -x: a file system mounted inside the tree is not entered, only counted; a tmpfs where the
// machine lets the test mount one.
TEST_F(CliTest, OneFileSystemLeavesOutAFileSystemMountedInside) {
  const std::string mount_point = tmp_.Join("www/mnt");
  ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
  if (std::system(("mount -t tmpfs quarnel-test " + Quote(mount_point) + " 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (not root, or no mount rights in this container)";
  }
  struct Unmount {
    std::string path;
    // Best effort: a mount left behind goes with the machine's temporary folder.
    ~Unmount() {
      if (std::system(("umount " + Quote(path)).c_str()) != 0) return;
    }
  } unmount{mount_point};
  tmp_.Write("www/mnt/m.php", "eval(");
  tmp_.Write("www/mnt/deeper/n.php", "eval(");
  // inc/ and mnt/ come in the order the OS reads them.
  RunResult r = Scan(tmp_, "--no-log -e 'eval(' www");
  EXPECT_EQ(Lines(r.out), 3u) << r.out;
  EXPECT_NE(r.out.find("www/mnt/m.php\nwww/mnt/deeper/n.php\n"), std::string::npos) << r.out;
  for (const char* option : {"-x", "--one-file-system"}) {
    r = Scan(tmp_, "--no-log --strict --json -e 'eval(' " + std::string(option) + " www");
    EXPECT_EQ(r.status, 1) << r.err;
    std::set<std::string> told;
    for (const json& record : ParseJsonLines(r.out)) {
      if (record["type"] == "summary") {
        EXPECT_EQ(record["skipped"]["other-file-system"], 1) << r.out;
      } else {
        told.insert(record["type"].get<std::string>() + " " +
                    record["path"]["text"].get<std::string>() + " " +
                    record.value("reason", std::string()));
      }
    }
    EXPECT_EQ(told,
              (std::set<std::string>{"hit www/inc/b.php ", "skipped www/mnt other-file-system"}))
        << r.out;
    EXPECT_NE(r.err.find("1 not examined (1 other file system)"), std::string::npos) << r.err;
  }
  // The operand's own file system is the one kept to, wherever it lies.
  r = Scan(tmp_, "--no-log -x -e 'eval(' www/mnt");
  EXPECT_EQ(r.out, "www/mnt/m.php\nwww/mnt/deeper/n.php\n");
}

// Every thread of a scan holds descriptors. Under a low limit of open files a scan still finds
// every hit and writes every record, on fewer threads (said in one line), or is refused before it
// begins; a soft limit below the hard one is raised first.
TEST_F(CliTest, LowOpenFileLimitsLoseNoHitAndNoRecord) {
  // Enough files for every worker to be busy at once.
  for (int d = 0; d < 10; ++d) {
    for (int f = 0; f < 500; ++f) {
      tmp_.Write("many/d" + std::to_string(d) + "/f" + std::to_string(f) + ".php",
                 f % 5 == 0 ? "<?php eval($_POST['x']);" : "<?php echo 1;");
    }
  }
  const std::string many = Quote(tmp_.Join("many"));
  const RunResult unlimited = Scan(tmp_, "-q --log " + Log() + " " + many);
  ASSERT_EQ(unlimited.status, 1) << unlimited.err;
  const std::string records = ReadBytes(log_);
  ASSERT_EQ(Lines(unlimited.out), 1000u);
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  struct Case {
    std::string ulimit;
    std::string args;
    int status;
    std::string err;  // its start; the whole of it when the status is 2
  };
  const Case cases[] = {
      {"ulimit -n 64", "-j 32", 1, "quarnel-scan: warning: -j 32 lowered to "},
      {"ulimit -Sn 20", "-j 16", 1, ""},
      {"ulimit -n 16", "-j 2", 2,
       "quarnel-scan: 16 open files (ulimit -n) are too few for a scan\n"},
  };
  for (const Case& c : cases) {
    if (c.ulimit.find("-Sn") != std::string::npos && limit.rlim_max < 512) {
      continue;  // a hard limit this low would lower -j 16 too
    }
    ::unlink(log_.c_str());
    const RunResult r =
        Scan(tmp_, c.args + " -q --log " + Log() + " " + many, "", c.ulimit + " && ");
    EXPECT_EQ(r.status, c.status) << c.ulimit << "\n" << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(Exists(log_)) << c.ulimit;
      continue;
    }
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.ulimit << "\n" << r.err;
    EXPECT_EQ(Lines(r.err), c.err.empty() ? 0u : 1u) << c.ulimit << "\n" << r.err;
    EXPECT_EQ(r.out, unlimited.out) << c.ulimit;
    EXPECT_EQ(ReadBytes(log_), records) << c.ulimit;
  }
}

// Shell globs: '*.*' wants a dot, classes work, a trailing '/' names folders; a glob that left
// nothing out is warned of, since it may be mistyped.
TEST_F(CliTest, GlobsAsTheShellsAndOneThatMatchedNothingIsTold) {
  tmp_.Write("www/dotless/shell", "eval(");
  tmp_.Write("www/uploads/img.PHP", "eval(");
  const RunResult r = Scan(tmp_,
                           "--no-log -e 'eval(' --exclude-dir uploads/ --exclude-dir 'upload' "
                           "--exclude '*.*' --exclude 'no[0-9]' www");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "www/dotless/shell\n");
  EXPECT_NE(r.err.find("quarnel-scan: warning: --exclude 'no[0-9]' matched nothing\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quarnel-scan: warning: --exclude-dir 'upload' matched nothing\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("'*.*' matched nothing"), std::string::npos) << r.err;
}

// Excludes as rg's globs and gitignore's: a name leaves out a folder so named with all below it;
// an absolute path leaves out that path below an operand, however the operand is written, and one
// below no operand is refused before anything is scanned; and the paths of a list are matched as
// written (a FILE operand is always examined).
TEST_F(CliTest, ExcludesLeaveOutFoldersByNameAbsolutePathsAndListedPaths) {
  tmp_.Write("www/cache/c.php", "eval(");
  tmp_.Write("www/inc/cache/d.php", "eval(");
  const std::string abs_inc = tmp_.Join("www/inc");
  struct Case {
    std::string args;
    int status;
    std::string out;
    std::string err_part;
  };
  const Case cases[] = {
      {"--exclude cache www", 1, "www/a.php\nwww/inc/b.php\n", "2 excluded"},
      {"--exclude-dir " + Quote(abs_inc) + " www", 1, "www/a.php\nwww/cache/c.php\n", "1 excluded"},
      {"--exclude-dir " + Quote(abs_inc) + " ./www/", 1, "./www/a.php\n./www/cache/c.php\n",
       "1 excluded"},
      {"--exclude " + Quote(tmp_.Join("www/*/cache")) + " www", 1,
       "www/a.php\nwww/cache/c.php\nwww/inc/b.php\n", "1 excluded"},
      // Anchored at the operand, as before: no folder "cache" at the top of the file system.
      {"--exclude-dir /cache www", 1, "www/a.php\nwww/inc/b.php\nwww/inc/cache/d.php\n",
       "1 excluded"},
      {"--exclude-dir " + Quote(tmp_.Join("elsewhere/cache")) + " www", 2, "",
       "quarnel-scan: --exclude-dir " + Quote(tmp_.Join("elsewhere/cache")) +
           " is a path outside every folder scanned, so it can leave nothing out; name a path "
           "below a FOLDER operand, or a GLOB without the leading '/' to match below each\n"},
      {"--exclude-dir " + Quote(abs_inc) + " www/inc", 2, "", "is a path outside every folder"},
      {"--exclude 'a.php' --exclude-dir inc www/a.php www/inc/b.php", 1,
       "www/a.php\nwww/inc/b.php\n", "warning: --exclude 'a.php' matched nothing"},
  };
  for (const Case& c : cases) {
    const RunResult r = Scan(tmp_, "--no-log -e 'eval(' -e 'extract(' " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.args << "\n" << r.err;
    if (c.err_part.find("matched nothing") == std::string::npos) {
      EXPECT_EQ(r.err.find("matched nothing"), std::string::npos) << c.args << "\n" << r.err;
    }
  }
  // A list's paths, relative or absolute, and a folder in it, matched by name or by path.
  tmp_.Write("list.txt", "./www/a.php\nwww/inc/b.php\n" + tmp_.Join("www/cache/c.php") +
                             "\nwww/inc/cache\n" + tmp_.Join("www/inc/cache/d.php") + "\n");
  for (const std::string& exclude :
       {std::string("--exclude-dir cache --exclude a.php"),
        "--exclude-dir '*che' --exclude " + Quote(tmp_.Join("www/a.php")),
        "--exclude-dir " + Quote(tmp_.Join("www/inc/cache")) + " --exclude '/www/*.php' " +
            "--exclude " + Quote(tmp_.Join("www/cache"))}) {
    RunResult r = Scan(tmp_, "--no-log --json -e 'eval(' --files-from list.txt " + exclude);
    EXPECT_EQ(r.status, 1) << exclude << "\n" << r.err;
    const std::vector<json> records = ParseJsonLines(r.out);
    ASSERT_EQ(records.size(), 2u) << exclude << "\n" << r.out;
    EXPECT_EQ(records[0]["path"]["text"], "www/inc/b.php");
    EXPECT_EQ(records[1]["files_examined"], 1) << exclude;
    EXPECT_EQ(r.err.find("matched nothing"), std::string::npos) << exclude << "\n" << r.err;
    uint64_t excluded = 0;
    for (const char* kind : {"files", "folders"}) {
      for (const auto& [pattern, count] : records[1]["excluded"][kind].items()) {
        excluded += count.get<uint64_t>();
      }
    }
    EXPECT_EQ(excluded, 4u) << exclude << "\n" << r.out;
  }
  // A list of absolute paths alone places an absolute pattern, even one that a name matches
  // first (the first pattern that matches counts).
  tmp_.Write("absolute.txt", tmp_.Join("www/cache/c.php") + "\n");
  const std::string abs_cache = Quote(tmp_.Join("www/cache"));
  const RunResult r = Scan(tmp_,
                           "--no-log --files-from absolute.txt --exclude-dir cache "
                           "--exclude-dir " +
                               abs_cache);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--exclude-dir " + abs_cache + " matched nothing"), std::string::npos)
      << r.err;
}

// -P follows no link found below an operand: a link to a folder or a file is counted, by its own
// reason, as the user's choice (no blind spot for --strict); an operand that is a link was named,
// and is followed. By default links are followed, as always.
TEST_F(CliTest, NoFollowCountsTheLinksItPassesOver) {
  tmp_.Write("elsewhere/e.php", "eval(");
  ASSERT_EQ(::symlink("../elsewhere", tmp_.Join("www/linked").c_str()), 0);
  ASSERT_EQ(::symlink("../../elsewhere/e.php", tmp_.Join("www/inc/e.php").c_str()), 0);
  ASSERT_EQ(::symlink("www", tmp_.Join("named").c_str()), 0);
  RunResult r = Scan(tmp_, "--no-log -e 'eval(' www");
  EXPECT_EQ(Lines(r.out), 3u) << r.out;
  EXPECT_EQ(r.err, "quarnel-scan: 5 files examined, 3 hits, 0 not examined, log: none\n");
  for (const char* option : {"-P", "--no-follow"}) {
    r = Scan(tmp_, "--no-log --strict -e 'eval(' " + std::string(option) + " www");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "www/inc/b.php\n");
    EXPECT_EQ(r.err,
              "quarnel-scan: 3 files examined, 1 hit, 2 not examined (2 link not followed), "
              "log: none\n");
  }
  r = Scan(tmp_, "--no-log --strict --json -P -e nomatch named");
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> told;
  for (const json& record : ParseJsonLines(r.out)) {
    if (record["type"] == "summary") {
      EXPECT_EQ(record["skipped"]["link-not-followed"], 2) << r.out;
      EXPECT_EQ(record["files_examined"], 3) << r.out;
    } else {
      told.insert(record["path"]["text"].get<std::string>() + " " +
                  record["reason"].get<std::string>() + " " + record["error"].get<std::string>());
    }
  }
  EXPECT_EQ(told, (std::set<std::string>{"named/inc/e.php link-not-followed link not followed",
                                         "named/linked link-not-followed link not followed"}));
}

// The summary names the log, or why there is none.
TEST_F(CliTest, SummaryNamesTheLogOrWhyThereIsNone) {
  RunResult r = Scan(tmp_, "--no-log www/a.php");
  EXPECT_NE(r.err.find(", log: none\n"), std::string::npos) << r.err;
  // Installed (no build folder's mark beside it) and without a home, the default log is none.
  const std::string copy = tmp_.Join("bin/quarnel-scan");
  ASSERT_EQ(::mkdir(tmp_.Join("bin").c_str(), 0700), 0);
  WriteBytes(copy, ReadBytes(QUARNEL_SCAN_BINARY));
  ASSERT_EQ(::chmod(copy.c_str(), 0700), 0);
  const std::string cmd = "cd " + Quote(tmp_.path()) + " && env -u HOME -u XDG_STATE_HOME " +
                          Quote(copy) + " --json www/a.php >out.txt 2>err.txt";
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
  EXPECT_NE(ReadBytes(tmp_.Join("err.txt")).find(", log: none (no HOME)\n"), std::string::npos)
      << ReadBytes(tmp_.Join("err.txt"));
  const json summary = ParseJsonLines(ReadBytes(tmp_.Join("out.txt"))).back();
  EXPECT_TRUE(summary["log"].is_null());
  EXPECT_EQ(summary["no_log_reason"], "no HOME");
  EXPECT_FALSE(Exists(tmp_.Join("bin/list_log.txt")));
}

// Several -f are read in turn, then the -e lines; a file's last line is never joined to the next
// file's first, and the lines are numbered through the whole list.
TEST_F(CliTest, SeveralSignatureFilesInTurn) {
  tmp_.Write("a.txt", "alpha\r\nbeta");  // no line break after its last line
  tmp_.Write("b.txt", "gamma\n");
  tmp_.Write("w/joined.php", "betagamma");
  tmp_.Write("w/second.php", "gamma");
  const std::string files = "-f " + Quote(tmp_.Join("a.txt")) + " -f " + Quote(tmp_.Join("b.txt"));
  RunResult r = Scan(tmp_, "--no-log --explain " + files + " -e delta " + Quote(tmp_.Join("w")));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find(tmp_.Join("w/joined.php") + ":1:0: beta\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(tmp_.Join("w/second.php") + ":1:0: gamma\n"), std::string::npos) << r.out;
  r = Scan(tmp_, "--check-signatures " + files + " -e delta -e gamma");
  EXPECT_EQ(r.out, "line 5: the same as line 3\n");
}

// The progress line redraws itself with the terminal's line erase: only on a terminal that has
// one, and not in a quiet run. The summary counts in the singular when there is one.
TEST_F(CliTest, ProgressLineOnlyWhereItCanBeRedrawn) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  struct Case {
    const char* term;
    const char* options;
    bool progress;
  };
  for (const Case& c :
       {Case{"xterm", "", true}, Case{"dumb", "", false}, Case{"xterm", "-q", false}}) {
    // script(1) gives the scanner a terminal for standard error.
    const std::string scan = std::string("TERM=") + c.term + " " + QUARNEL_SCAN_BINARY +
                             " --no-log " + c.options + " " + Quote(tmp_.Join("www")) +
                             " >/dev/null";
    const std::string run =
        "script -qec " + Quote(scan) + " /dev/null >" + Quote(tmp_.Join("tty")) + " 2>&1";
    // Its status is the scan's: 1, for the hits.
    ASSERT_EQ(std::system((run + " || test $? = 1").c_str()), 0) << run;
    const std::string tty = ReadBytes(tmp_.Join("tty"));
    EXPECT_EQ(tty.find("\033[K") != std::string::npos, c.progress) << c.term << c.options << tty;
    if (*c.options == '\0') {
      EXPECT_NE(tty.find("3 files examined, 2 hits"), std::string::npos) << tty;
    }
  }
  const RunResult one = Scan(tmp_, "--no-log " + Quote(tmp_.Join("www/inc")));
  EXPECT_NE(one.err.find("1 file examined, 1 hit, 0 not examined"), std::string::npos) << one.err;
}

TEST_F(CliTest, TwoProcessesIntoOneLogLoseNoRecord) {
  for (int i = 0; i < 300; ++i) tmp_.Write("many/f" + std::to_string(i) + ".php", "eval(");
  const std::string one = std::string(QUARNEL_SCAN_BINARY) + " -q --log " + Log() + " " +
                          Quote(tmp_.Join("many")) + " >/dev/null";
  const std::string both = "(" + one + " & " + one + " & wait)";
  ASSERT_NE(std::system(both.c_str()), -1);
  const std::string log = ReadBytes(log_);
  size_t records = 0;
  for (size_t p = log.find("\r\n"); p != std::string::npos; p = log.find("\r\n", p + 2)) ++records;
  EXPECT_EQ(records, 600u);
  for (int i = 0; i < 300; ++i) {
    const std::string rec = "\r\n" + tmp_.Join("many/f" + std::to_string(i) + ".php");
    const size_t first = (log + "\r\n").find(rec + "\r\n");
    ASSERT_NE(first, std::string::npos) << rec;
    EXPECT_NE((log + "\r\n").find(rec + "\r\n", first + 1), std::string::npos) << rec;
  }
}

// Two runs that save the same hits into one known-good list at once add each line once: the look
// at the list and the append are one step under its lock.
TEST_F(CliTest, TwoProcessesSavingOneKnownGoodListAddEachLineOnce) {
  for (int i = 0; i < 300; ++i) tmp_.Write("many/f" + std::to_string(i) + ".php", "eval(");
  const std::string list = tmp_.Join("good.sha256");
  const std::string one = std::string(QUARNEL_SCAN_BINARY) + " -q --no-log --save-known-good " +
                          Quote(list) + " " + Quote(tmp_.Join("many")) + " >/dev/null";
  ASSERT_NE(std::system(("(" + one + " & " + one + " & wait)").c_str()), -1);
  const std::string saved = ReadBytes(list);
  std::set<std::string> lines;
  for (size_t at = 0, end; (end = saved.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_TRUE(lines.insert(saved.substr(at, end - at)).second) << saved.substr(at, end - at);
  }
  EXPECT_EQ(lines.size(), 300u);
  EXPECT_EQ(Lines(saved), 300u);
}

TEST_F(CliTest, AnyThreadCountGivesTheSameOutputAndLog) {
  for (int i = 0; i < 200; ++i) {
    tmp_.Write("many/d" + std::to_string(i % 7) + "/f" + std::to_string(i), i % 3 ? "eval(" : "no");
  }
  std::string first_out, first_log;
  for (const char* threads : {"1", "2", "5"}) {
    ::unlink(log_.c_str());
    const RunResult r = Scan(
        tmp_, std::string("-q -j ") + threads + " --log " + Log() + " " + Quote(tmp_.Join("many")));
    EXPECT_EQ(r.status, 1);
    if (first_out.empty()) {
      first_out = r.out;
      first_log = ReadBytes(log_);
      EXPECT_EQ(std::count(first_out.begin(), first_out.end(), '\n'), 133);
    } else {
      EXPECT_EQ(r.out, first_out) << threads << " threads";
      EXPECT_EQ(ReadBytes(log_), first_log) << threads << " threads";
    }
  }
}

// Each hit record names the line that decided, where the plain rules over the whole file put
// it; the log is the one a plain run writes.
TEST_F(CliTest, JsonHitsCarryTheDecidingLineAndTheLogStaysTheSame) {
  // "shellname" comes before "eval(" in the list, though after it in the text.
  tmp_.Write("www/inc/m.php", "<?php\n$a = eval($b);\n// shellname\n");
  const std::string args = "--log " + Log() + " " + Quote(tmp_.Join("www"));
  const RunResult plain = Scan(tmp_, "-q " + args);
  const std::string plain_log = ReadBytes(log_);
  ::unlink(log_.c_str());

  const RunResult r = Scan(tmp_, "-q --json " + args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadBytes(log_), plain_log);
  const std::vector<json> records = ParseJsonLines(r.out);
  ASSERT_EQ(records.size(), 4u) << r.out;
  const TextList lines = SplitText(kDefaultSignatureText, kLineBreak);
  std::string hit_paths;
  for (size_t i = 0; i < 3; ++i) {
    const json& hit = records[i];
    ASSERT_EQ(hit["type"], "hit") << hit;
    const std::string path = hit["path"]["text"];
    hit_paths += path + "\n";
    HitDetails want;
    ASSERT_TRUE(FindDecidingLine(BytesToText(ReadBytes(path)), lines, &want)) << path;
    EXPECT_EQ(hit["signature"]["index"], want.signature_index) << path;
    EXPECT_EQ(hit["signature"]["text"]["text"], want.signature) << path;
    EXPECT_EQ(hit["offset"], want.offset) << path;
    EXPECT_EQ(hit["line"], want.line) << path;
  }
  EXPECT_EQ(hit_paths, plain.out);  // the same hits in the same order
  const auto m = std::find_if(records.begin(), records.end(), [&](const json& record) {
    return record["type"] == "hit" && record["path"]["text"] == tmp_.Join("www/inc/m.php");
  });
  ASSERT_NE(m, records.end());
  EXPECT_EQ((*m)["signature"]["text"]["text"], "shellname");
  EXPECT_EQ((*m)["line"], 3);

  const json& summary = records[3];
  EXPECT_EQ(summary["type"], "summary");
  EXPECT_EQ(summary["folders_listed"], 2);
  EXPECT_EQ(summary["files_listed"], 4);
  EXPECT_EQ(summary["files_examined"], 4);
  EXPECT_EQ(summary["hits"], 3);
  EXPECT_EQ(summary["log"]["text"], log_);
  EXPECT_EQ(summary["signature_hits"], json({0, 0, 1, 0, 0, 1, 0, 1}));
  EXPECT_EQ(summary["signature_findings"], json::array());
}

// A folder "x<LF>" holding etc/passwd must never read as the path "/etc/passwd", nor an escape
// byte reach the terminal: the plain output and the log show each such name as one quoted
// record; -0 and JSON carry the exact bytes, JSON as base64 where they are not UTF-8.
TEST(CliNames, ControlBytesAndNonUtf8Names) {
  TempDir tmp;
  const std::string lf = tmp.Write("w/x\n/etc/passwd", "eval(");
  const std::string esc = tmp.Write("w/e\x1b[31m.php", "eval(");
  const std::string gbk = tmp.Write("w/\xB0\xA1.php", "eval(");
  // C1 controls: U+0085 (a line break to some terminals) and a stray byte 0x9B (an escape).
  const std::string nel = tmp.Write("w/n\xC2\x85.php", "eval(");
  const std::string csi = tmp.Write(
      "w/c\x9B"
      "31m.php",
      "eval(");
  const std::string cjk = tmp.Write("w/\xE4\xB8\x80.php", "eval(");  // 一: no control
  const std::string log = tmp.Join("hits.log");
  const std::string folder = " " + Quote(tmp.Join("w"));
  const std::set<std::string> exact = {lf, esc, gbk, nel, csi, cjk};
  const std::set<std::string> shown = {"'" + tmp.Join("w/x") + "'$'\\n''/etc/passwd'",
                                       "'" + tmp.Join("w/e") + "'$'\\033''[31m.php'",
                                       gbk,
                                       "'" + tmp.Join("w/n") + "'$'\\302\\205''.php'",
                                       "'" + tmp.Join("w/c") + "'$'\\233''31m.php'",
                                       cjk};
  auto records = [](const std::string& text, const std::string& separator) {
    std::set<std::string> all;
    size_t at = 0;
    for (size_t end; (end = text.find(separator, at)) != std::string::npos;
         at = end + separator.size()) {
      all.insert(text.substr(at, end - at));
    }
    all.insert(text.substr(at));
    all.erase("");
    return all;
  };

  RunResult r = Scan(tmp, "-q --log " + Quote(log) + folder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out), 6u) << r.out;
  EXPECT_EQ(records(r.out, "\n"), shown);
  const std::string log_bytes = ReadBytes(log);
  EXPECT_EQ(std::count(log_bytes.begin(), log_bytes.end(), '\n'), 6);  // one per record
  EXPECT_EQ(records(log_bytes, "\r\n"), shown);

  r = Scan(tmp, "-q --no-log -0" + folder);
  EXPECT_EQ(records(r.out, std::string(1, '\0')), exact);

  r = Scan(tmp, "-q --no-log --json" + folder);
  std::set<std::string> paths;
  for (const json& record : ParseJsonLines(r.out)) {
    if (record["type"] != "hit") continue;
    const json& path = record["path"];
    paths.insert(path.contains("text") ? path["text"].get<std::string>()
                                       : "bytes:" + path["bytes"].get<std::string>());
  }
  EXPECT_EQ(paths, (std::set<std::string>{lf, esc, "bytes:" + Base64(gbk), nel,
                                          "bytes:" + Base64(csi), cjk}));
}

TEST_F(CliTest, ExplainGivesLineOffsetAndSignature) {
  tmp_.Write("www/inc/b.php", "<?php\n\n  x = eval(y);");
  RunResult r = Scan(tmp_, "-q --no-log --explain " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, tmp_.Join("www/a.php") + ":1:6: @extract\n" + tmp_.Join("www/inc/b.php") +
                       ":3:13: eval(\n");
  r = Scan(tmp_, "-q --no-log --explain -0 -e 'REQ' " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.out, tmp_.Join("www/a.php") + ":1:17: REQ" + std::string(1, '\0'));
}

// Each -e is one line whatever its bytes: after 你's odd run of high bytes, "\r\n" would
// otherwise be read as part of a character and join the two into one line.
TEST_F(CliTest, ExtraSignaturesStayLinesOfTheirOwn) {
  const RunResult r =
      Scan(tmp_, "--no-log --json -e '\xE4\xBD\xA0' -e 'eval(' " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<json> records = ParseJsonLines(r.out);
  ASSERT_EQ(records.size(), 2u) << r.out;
  EXPECT_EQ(records[0]["path"]["text"], tmp_.Join("www/inc/b.php"));
  EXPECT_EQ(records[0]["signature"]["index"], 1);
  EXPECT_EQ(records[1]["signature_findings"], json::array());
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(CliTest, SignatureCheckReportsAndWarns) {
  tmp_.Write("traps.txt", "eval(\n\neval(\n");
  tmp_.Write("zero.txt", std::string("eval(\nsh\0ell\n", 12));
  tmp_.Write("utf16.txt", std::string("\xFF\xFE"
                                      "e\0v\0a\0l\0(\0",
                                      12));
  const struct {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"", 0, "no finding in 8 signature lines\n"},
      {"-e shell --regex x", 0, "no finding in 1 signature line and 1 pattern\n"},
      {"-f traps.txt -e shell", 1,
       "line 2: an empty line: every non-empty file is a hit\nline 3: the same as line 1\n"},
      {"-f zero.txt", 1, "line 2: a zero byte: the signature text would end there\n"},
      {"-f utf16.txt", 1,
       "line 1: a zero byte: the signature text would end there (the file is UTF-16: it starts "
       "with a UTF-16 byte-order mark; save it as UTF-8)\n"},
      // FOLDERs may stay on the command line: nothing is scanned.
      {"-f traps.txt " + Quote(tmp_.Join("www")), 1,
       "line 2: an empty line: every non-empty file is a hit\nline 3: the same as line 1\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = Scan(tmp_, "--check-signatures --log " + Log() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_FALSE(Exists(log_)) << c.args;
  }

  // A scan warns, then uses the lines exactly as given: the empty line flags every file.
  const RunResult r = Scan(tmp_, "-q --no-log -f traps.txt " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out), 3u);
  EXPECT_EQ(r.err,
            "quarnel-scan: warning: signature line 2: an empty line: every non-empty file is a "
            "hit\nquarnel-scan: warning: signature line 3: the same as line 1\n");
  EXPECT_EQ(Scan(tmp_, "--no-log -f zero.txt " + Quote(tmp_.Join("www"))).err.find("UTF-16"),
            std::string::npos);
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAnError) {
  for (const char* format : {"", "--json ", "--line-buffered "}) {
    const std::string cmd = std::string(QUARNEL_SCAN_BINARY) + " --log " + Log() + " " + format +
                            Quote(tmp_.Join("www")) + " >/dev/full 2>" +
                            Quote(tmp_.Join("err.txt"));
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2) << format;
    EXPECT_EQ(ReadBytes(tmp_.Join("err.txt")),
              "quarnel-scan: write error: No space left on device\n")
        << format;
  }
}

// A file size limit (ulimit -f) is a write error like any other, for the log and for standard
// output alike: told with its reason, the log left with whole records and no journal, exit 2.
TEST_F(CliTest, FileSizeLimitIsAWriteError) {
  // Some 6 KiB of records and of printed paths, beyond the limit whatever unit the shell takes.
  std::set<std::string> hits;
  for (int i = 0; i < 40; ++i) {
    hits.insert(tmp_.Write("big/" + std::string(120, 'p') + std::to_string(i) + ".php", "eval("));
  }
  const std::string big = Quote(tmp_.Join("big"));
  const std::string err = tmp_.Join("err.txt");
  struct Case {
    std::string args;
    std::string out;
    std::string message;
  } cases[] = {
      {"--log " + Log() + " " + big, "/dev/null",
       "quarnel-scan: warning: could not append a record to " + log_ + ": file too large\n"},
      {"--no-log " + big, tmp_.Join("out.txt"), "quarnel-scan: write error: File too large\n"},
  };
  for (const Case& c : cases) {
    const std::string cmd = "ulimit -f 4 && " + std::string(QUARNEL_SCAN_BINARY) +
                            " -q -j 1 -e 'eval(' " + c.args + " >" + Quote(c.out) + " 2>" +
                            Quote(err);
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc), 2) << c.args;
    EXPECT_EQ(ReadBytes(err), c.message) << c.args;
  }
  // The log holds whole records only: the batch that met the limit was taken back.
  const std::string bytes = ReadBytes(log_);
  if (!bytes.empty()) {
    EXPECT_EQ(bytes.substr(0, 2), "\r\n");
    for (const Text& record : SplitText(bytes.substr(2), "\r\n")) {
      EXPECT_EQ(hits.count(record), 1u) << "not a whole record: " << record;
    }
  }
  EXPECT_FALSE(Exists(log_ + "-journal"));
}

// A reader that stops early (| head -1) ends the scan without a word; a hit was printed, so the
// status says so.
// A list saved from a clean copy makes the same files quiet in the next scan, and sha256sum -c
// reads it; one changed byte makes the file a hit again.
TEST_F(CliTest, KnownGoodListsSavedThenUsed) {
  const std::string www = Quote(tmp_.Join("www"));
  const std::string list = tmp_.Join("good.sha256");
  RunResult r = Scan(tmp_, "--no-log -q --save-known-good " + Quote(list) + " " + www);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(std::system(("cd / && sha256sum --quiet -c " + Quote(list) + " >/dev/null").c_str()), 0)
      << ReadBytes(list);
  // Saved again, the list stays as it was: a line it holds is not added twice.
  const std::string saved = ReadBytes(list);
  r = Scan(tmp_, "--no-log -q --save-known-good " + Quote(list) + " " + www);
  EXPECT_EQ(ReadBytes(list), saved);
  r = Scan(tmp_, "--log " + Log() + " --known-good " + Quote(list) + " --json " + www);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Exists(log_));
  EXPECT_NE(r.out.find("\"type\":\"known-good\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"known_good\":2"), std::string::npos) << r.out;
  tmp_.Write("www/inc/b.php", "x = eval(y); ");
  r = Scan(tmp_, "--no-log --known-good " + Quote(list) + " " + www);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, tmp_.Join("www/inc/b.php") + "\n");
  EXPECT_NE(r.err.find("1 known good"), std::string::npos) << r.err;
  // A line that is no digest: nothing is scanned.
  tmp_.Write("bad.sha256", "# list\nnot-a-digest  x.php\n");
  r = Scan(tmp_, "--log " + Log() + " --known-good " + Quote(tmp_.Join("bad.sha256")) + " " + www);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(log_));
}

// Excludes leave files and folders out and say so; --thorough finds what the exact rules hide
// and counts it; a log that is no regular file is refused before anything is scanned.
TEST_F(CliTest, ExcludesThoroughAndALogThatIsNoFile) {
  const std::string www = Quote(tmp_.Join("www"));
  RunResult r = Scan(tmp_, "--no-log --exclude-dir inc --exclude 'a.*' --json " + www);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"excluded\":{\"files\":{\"a.*\":1},\"folders\":{\"inc\":1}}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("2 excluded"), std::string::npos) << r.err;

  tmp_.Write("www/gif.php", std::string("GIF89a\0<?php eval($_GET[1]);", 28));
  r = Scan(tmp_, "--no-log -e 'eval(' " + www);
  EXPECT_EQ(r.out.find("gif.php"), std::string::npos);
  r = Scan(tmp_, "--no-log --thorough -e 'eval(' --json " + www);
  EXPECT_NE(r.out.find("gif.php\"},\"signature\":{\"index\":0,\"text\":{\"text\":\"eval(\"}},"
                       "\"offset\":13,\"line\":1,\"only_thorough\":true,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"only_thorough_hits\":1"), std::string::npos) << r.out;

  ASSERT_EQ(::mkfifo(tmp_.Join("fifo.log").c_str(), 0600), 0);
  for (const std::string& log : {tmp_.Join("fifo.log"), tmp_.Join("www")}) {
    r = Scan(tmp_, "--log " + Quote(log) + " " + www);
    EXPECT_EQ(r.status, 2) << log;
    EXPECT_NE(r.err.find("cannot be the hit log"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliPipe, ClosedPipeEndsTheScanQuietly) {
  TempDir tmp;
  const std::string name(100, 'n');
  for (int i = 0; i < 3000; ++i) tmp.Write("w/" + name + std::to_string(i), "eval(");
  for (const char* format : {"", "--json "}) {
    const std::string cmd = "(" + std::string(QUARNEL_SCAN_BINARY) + " --no-log --line-buffered " +
                            format + Quote(tmp.Join("w")) + " 2>" + Quote(tmp.Join("err")) +
                            "; echo $? >" + Quote(tmp.Join("rc")) + ") | head -1 >" +
                            Quote(tmp.Join("out"));
    ASSERT_NE(std::system(cmd.c_str()), -1);
    EXPECT_EQ(ReadBytes(tmp.Join("rc")), "1\n") << format;
    EXPECT_EQ(ReadBytes(tmp.Join("err")), "") << format;
    EXPECT_EQ(Lines(ReadBytes(tmp.Join("out"))), 1u) << format;
  }
}

TEST(CliBasics, HelpAndVersion) {
  TempDir tmp;
  RunResult r = Scan(tmp, "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: quarnel-scan [OPTIONS] FOLDER|FILE...\n", 0), 0u) << r.out;
  for (const char* option : {"  -f, --signatures FILE  ",
                             "  -e, --signature SIG  ",
                             "      --log FILE  ",
                             "      --no-log  ",
                             "  -0, --null  ",
                             "      --json  ",
                             "      --explain  ",
                             "      --line-buffered  ",
                             "  -q, --quiet  ",
                             "  -s, --no-messages  ",
                             "      --strict  ",
                             "      --check-signatures  ",
                             "  -j, --threads N  ",
                             "  -h, --help  ",
                             "      --version  ",
                             "  -x, --one-file-system  ",
                             "  -P, --no-follow  ",
                             "      --max-filesize SIZE  ",
                             "      --files-from LIST  ",
                             "      --files0-from LIST  ",
                             "      --rules NAME|FILE  ",
                             "      --list-rules  ",
                             "quarnel-scan --rules php",
                             "\n  0  no hit",
                             "\n  1  at least one hit",
                             "\n  2  an error",
                             "\n  3  with --strict"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option << "\n" << r.out;
  }
  r = Scan(tmp, "--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("quarnel-scan ", 0), 0u);
}

// The four ways of writing eval( that PHP runs alike: -i finds the one that changes case, the
// shipped patterns all four; the defaults, as they were, none. The four are scanned at once, a
// folder each (operands are scanned in order), as the shipped patterns take seconds to compile.
TEST(CliPatterns, RewritesOfEvalAreFoundByCaseAndByTheShippedSet) {
  TempDir tmp;
  const std::string set = Quote(std::string(QUARNEL_SOURCE_DIR) + "/signatures/php-webshell.regex");
  tmp.Write("1/shell.php", "<?php EvAl($_POST['x']);");
  tmp.Write("2/shell.php", "<?php eval ($_POST['x']);");
  tmp.Write("3/shell.php", "<?php eval/**/($_POST['x']);");
  tmp.Write("4/shell.php", "<?php eval\n($_POST['x']);");
  const RunResult plain = Scan(tmp, "-q --no-log 1 2 3 4");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(Scan(tmp, "-q --no-log -i 1 2 3 4").out, "1/shell.php\n");
  EXPECT_EQ(Scan(tmp, "-q --no-log --regex-file " + set + " 1 2 3 4").out,
            "1/shell.php\n2/shell.php\n3/shell.php\n4/shell.php\n");
}

// A pattern that Vectorscan refuses stops the run before anything is scanned, naming where it
// came from and why; one that matches the empty text is a finding of the check.
TEST(CliPatterns, RefusedAndEmptyPatterns) {
  TempDir tmp;
  tmp.Write("w/a.php", "<?php eval($x);");
  tmp.Write("rules.regex", "# comment\n\nsystem\\s*\\(\r\neval(\n");
  RunResult r = Scan(tmp, "--log l.txt --regex-file rules.regex w");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("rules.regex:4: pattern refused: eval(: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("parenthesis"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(tmp.Join("l.txt")));
  r = Scan(tmp, "--check-signatures --regex 'a[' w");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--regex: pattern refused: a[: "), std::string::npos) << r.err;

  r = Scan(tmp, "--check-signatures -e x --regex 'q*'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "line 2: a pattern that can match the empty text: every non-empty file is a hit "
            "(--regex)\n");
  tmp.Write("w/empty.php", "");
  r = Scan(tmp, "-q --no-log --regex 'q*' w");
  EXPECT_EQ(r.out, "w/a.php\n");  // every non-empty file, as for the empty line
}

// --explain and --json name the deciding pattern, marked as one, the line and the offset where
// its leftmost match starts; a literal line earlier in the list decides before it. The summary
// counts hits per pattern after the lines; --defaults puts the eight first.
TEST(CliPatterns, DetailsOfPatternHits) {
  TempDir tmp;
  tmp.Write("w/a.php", "<?php\n  SYSTEM ( $_GET['c']);");
  tmp.Write("w/b.php", "<?php\n\xB0system($_GET[1]); @extract($x);");
  RunResult r = Scan(tmp, "-q --no-log --explain --defaults -i --regex 'system\\s*\\(' w");
  EXPECT_EQ(r.status, 1) << r.err;
  // In b.php the match starts inside the character \xB0s: only @extract counts.
  EXPECT_EQ(r.out, "w/a.php:2:8: (regex) system\\s*\\(\nw/b.php:2:25: @extract\n");

  r = Scan(tmp, "-q --no-log --json -i --regex 'nothing' --regex 'system\\s*\\(' w");
  const std::vector<json> records = ParseJsonLines(r.out);
  ASSERT_EQ(records.size(), 2u) << r.out;
  EXPECT_EQ(records[0]["signature"],
            json::parse(R"({"index":1,"text":{"text":"system\\s*\\("},"pattern":true})"));
  EXPECT_EQ(records[0]["offset"], 8);
  EXPECT_EQ(records[0]["line"], 2);
  EXPECT_EQ(records[1]["signature_hits"], json::parse("[0,1]"));
}

// --baseline: only hits new or changed since an earlier --json output are printed and make the
// exit 1; the log still gets every hit. Earlier hits no longer found are cleared, but only where
// this run looked: outside its operands, excluded or unreadable, a path is not cleared.
TEST_F(CliTest, BaselineTellsOnlyWhatChanged) {
  const std::string www = Quote(tmp_.Join("www"));
  tmp_.Write("www/same.php", "eval(");
  tmp_.Write("www/\xff.php", "eval(");  // a {"bytes"} path, compared byte for byte
  const std::string earlier = tmp_.Join("earlier.jsonl");
  RunResult r = Scan(tmp_, "--no-log --json " + www);
  ASSERT_EQ(r.status, 1) << r.err;
  WriteBytes(earlier, r.out);
  const std::string baseline = " --baseline " + Quote(earlier) + " ";

  r = Scan(tmp_, "-q --log " + Log() + baseline + www);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Lines(ReadBytes(log_)), 4u) << "every hit is still logged";
  r = Scan(tmp_, "--no-log --explain" + baseline + www);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("4 hits (0 new, 0 changed, 4 unchanged; 0 cleared)"), std::string::npos)
      << r.err;

  tmp_.Write("www/a.php", "<?php @extract($_REQUEST); ?> ");
  tmp_.Write("www/new.php", "eval(");
  ::unlink(tmp_.Join("www/inc/b.php").c_str());
  r = Scan(tmp_, "--no-log" + baseline + www);
  EXPECT_EQ(r.status, 1) << r.err;
  std::set<std::string> printed;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    printed.insert(r.out.substr(at, end - at));
  }
  EXPECT_EQ(printed, (std::set<std::string>{tmp_.Join("www/a.php"), tmp_.Join("www/new.php")}));
  EXPECT_NE(r.err.find("4 hits (1 new, 1 changed, 2 unchanged; 1 cleared)"), std::string::npos)
      << r.err;

  // Every hit is marked, with its digest; the cleared path is listed; the summary counts each.
  const auto states = [&](const std::string& args) {
    std::set<std::string> seen;
    json counts;
    for (const json& record : ParseJsonLines(Scan(tmp_, "-q --no-log --json" + args).out)) {
      const std::string name = record.contains("path") ? record["path"].dump() : "";
      if (record["type"] == "hit") {
        EXPECT_EQ(record["sha256"].get<std::string>().size(), 64u) << record;
        seen.insert(record["baseline"].get<std::string>() + " " + name);
      } else if (record["type"] == "cleared") {
        seen.insert("cleared " + name);
      } else if (record["type"] == "summary") {
        counts = record["baseline"];
      }
    }
    return std::make_pair(seen, counts);
  };
  const auto text = [&](const std::string& path) {
    return json({{"text", tmp_.Join(path)}}).dump();
  };
  const std::string bytes_path = json({{"bytes", Base64(tmp_.Join("www/\xff.php"))}}).dump();
  auto [seen, counts] = states(baseline + www);
  EXPECT_EQ(seen,
            (std::set<std::string>{"changed " + text("www/a.php"), "new " + text("www/new.php"),
                                   "unchanged " + text("www/same.php"), "unchanged " + bytes_path,
                                   "cleared " + text("www/inc/b.php")}));
  EXPECT_EQ(counts, json::parse(R"({"new":1,"changed":1,"unchanged":2,"cleared":1})"));
  // Below another operand, or left out by a glob, the path was not looked at.
  std::tie(seen, counts) = states(baseline + Quote(tmp_.Join("www/inc")));
  EXPECT_EQ(seen, std::set<std::string>{"cleared " + text("www/inc/b.php")});
  std::tie(seen, counts) = states(baseline + "--exclude-dir inc " + www);
  EXPECT_EQ(counts["cleared"], 0) << seen.size();

  // A hit this run could not read is told as not examined, not as cleared.
  const std::string same = tmp_.Join("www/same.php");
  ASSERT_EQ(::chmod(same.c_str(), 0), 0);
  const NonReader non_reader = FindNonReader(tmp_, same);
  if (!non_reader.missing.empty()) GTEST_SKIP() << non_reader.missing;
  r = Scan(tmp_, "-q --no-log --json" + baseline + www, "", non_reader.prefix);
  EXPECT_EQ(r.out.find("\"cleared\",\"path\":" + text("www/same.php")), std::string::npos);
  EXPECT_NE(r.out.find("\"cleared\":1}"), std::string::npos) << r.out;
}

// A baseline that cannot be read or is no --json output: nothing is scanned, nor logged.
TEST_F(CliTest, UnusableBaselineIsAnError) {
  const std::string summary = "{\"type\":\"summary\",\"hits\":1}\n";
  const struct {
    const char* name;
    const char* content;  // null: no such file
    bool whole;           // a summary ends it
    std::string reason;
  } cases[] = {
      {"missing", nullptr, true, "cannot read the baseline: no such file or directory"},
      {"garbage", "eval(\n", true, "not a quarnel-scan --json output: line 1:"},
      {"cut-short", "{\"type\":\"hit\",\"path\":{\"text\":\"/w/a.php\"}}\n", false,
       "no summary record"},
      {"path", "{\"type\":\"hit\",\"path\":\"/w/a.php\"}\n", true, "line 1: a hit without"},
      {"base64", "{\"type\":\"hit\",\"path\":{\"bytes\":\"%%\"}}\n", true, "line 1: a hit without"},
      {"digest", "{\"type\":\"hit\",\"path\":{\"text\":\"a\"},\"sha256\":\"AB\"}\n", true,
       "sha256"},
  };
  for (const auto& c : cases) {
    const std::string file = tmp_.Join(std::string("base-") + c.name);
    if (c.content != nullptr)
      tmp_.Write(std::string("base-") + c.name, c.content + (c.whole ? summary : ""));
    const RunResult r =
        Scan(tmp_, "--log " + Log() + " --baseline " + Quote(file) + " " + Quote(tmp_.Join("www")));
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err.rfind("quarnel-scan: " + file + ": ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(Exists(log_)) << c.name;
  }
}

// The records of --json without the time the run took, which no two runs share.
std::vector<json> Timeless(std::vector<json> records) {
  for (json& record : records) record.erase("elapsed_seconds");
  return records;
}

// --report FILE gets the records that --json prints, whatever standard output carries, and
// standard output stays as it is without it; each run's records are appended after the last's.
TEST_F(CliTest, ReportHoldsTheJsonRecordsBesideEveryOutput) {
  tmp_.Write("www/new.php", "eval(");
  ASSERT_EQ(::mkfifo(tmp_.Join("www/fifo").c_str(), 0600), 0);  // a "skipped" record
  const std::string earlier = tmp_.Join("earlier.jsonl");
  WriteBytes(earlier, Scan(tmp_, "--no-log --json " + Quote(tmp_.Join("www/inc"))).out);
  const std::string report = tmp_.Join("out/report.jsonl");
  tmp_.MakeFolder("out");
  const struct {
    std::string format;
    std::string more;
  } cases[] = {{"", ""},
               {"--explain", ""},
               {"-0", ""},
               {"--json", ""},
               {"--explain", "--baseline earlier.jsonl"}};
  for (const auto& [format, more] : cases) {
    const std::string options = format + " " + more;
    const std::string args = "--no-log " + options + " www";
    const RunResult plain = Scan(tmp_, args);
    const std::vector<json> json_out =
        ParseJsonLines(Scan(tmp_, "--no-log --json " + more + " www").out);
    ::unlink(report.c_str());
    for (int run = 1; run <= 2; ++run) {
      const RunResult r = Scan(tmp_, "--report out/report.jsonl " + args);
      EXPECT_EQ(r.status, plain.status) << options;
      if (format == "--json") {
        EXPECT_EQ(Timeless(ParseJsonLines(r.out)), Timeless(json_out));
      } else {
        EXPECT_EQ(r.out, plain.out) << options;
      }
      EXPECT_EQ(r.err, plain.err) << options;
      const std::vector<json> once = Timeless(json_out);
      std::vector<json> want = once;
      if (run == 2) want.insert(want.end(), once.begin(), once.end());
      EXPECT_EQ(Timeless(ParseJsonLines(ReadBytes(report))), want) << options << " run " << run;
    }
  }
  // A report inside a scanned folder is examined with the text of the hits it records.
  const RunResult r = Scan(tmp_, "--no-log --report www/r.jsonl www");
  EXPECT_NE(r.err.find("quarnel-scan: warning: the report www/r.jsonl lies inside the scanned "
                       "folder www: "),
            std::string::npos)
      << r.err;
}

// Each record is in the report by the time standard output tells it: a reader that acts on a
// hit finds its line. Another program's lock on the report holds each append back (about a
// second), which a record told first would show.
TEST_F(CliTest, ReportHoldsEachRecordBeforeItIsPrinted) {
  const std::string report = tmp_.Join("report.jsonl");
  tmp_.Write("report.jsonl", "");
  const int fd = ::open(report.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  const std::string cmd = "cd " + Quote(tmp_.path()) + " && " + QUARNEL_SCAN_BINARY +
                          " -q --no-log --line-buffered --report " + Quote(report) +
                          " www/inc | while IFS= read -r p; do grep -qF \"\\\"$p\\\"\" " +
                          Quote(report) + " || echo \"not yet: $p\"; done >" +
                          Quote(tmp_.Join("late"));
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  ::close(fd);
  EXPECT_EQ(ReadBytes(tmp_.Join("late")), "");
  EXPECT_EQ(ParseJsonLines(ReadBytes(report)).size(), 2u);  // the hit and the summary
}

// A report that cannot take records stops the run before anything is scanned, naming it; one
// given to a run that ends in another error is not made.
TEST_F(CliTest, ReportThatCannotTakeRecordsScansNothing) {
  ASSERT_EQ(::mkfifo(tmp_.Join("fifo").c_str(), 0600), 0);
  tmp_.Write("locked/r.jsonl", "");
  ::chmod(tmp_.Join("locked/r.jsonl").c_str(), 0);
  const struct {
    std::string report;
    std::string told;
  } cases[] = {
      {"missing/r.jsonl", "missing/r.jsonl: cannot append records to the report: no such file"},
      {"www", "www: is a folder: cannot be the report"},
      {"fifo", "fifo: not a regular file: cannot be the report"},
      {"locked/r.jsonl", "locked/r.jsonl: cannot append records to the report: permission"},
  };
  for (const auto& c : cases) {
    // Root writes what mode 000 locks unless it gives up the capabilities to.
    const NonReader non_reader =
        c.report.starts_with("locked") ? FindNonReader(tmp_, tmp_.Join(c.report)) : NonReader{};
    if (!non_reader.missing.empty()) continue;
    const RunResult r =
        Scan(tmp_, "--log " + Log() + " --report " + c.report + " www", "", non_reader.prefix);
    EXPECT_EQ(r.status, 2) << c.report;
    EXPECT_EQ(r.out, "") << c.report;
    EXPECT_EQ(r.err.rfind("quarnel-scan: " + c.told, 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_FALSE(Exists(log_)) << c.report;
  }
  for (const std::string args : {"-f no-such-signatures", "-e ''", "--json -0"}) {
    EXPECT_EQ(Scan(tmp_, "--report made.jsonl " + args + " www").status, 2) << args;
    EXPECT_FALSE(Exists(tmp_.Join("made.jsonl"))) << args;
  }
  EXPECT_EQ(Scan(tmp_, "--check-signatures --report made.jsonl").status, 2);
}

// A report that fails part-way (a file size limit) ends the run as standard output's failure
// does: told, naming it, exit 2; what it holds is whole records.
TEST_F(CliTest, ReportThatFailsEndsTheRunWithWholeRecords) {
  for (int i = 0; i < 100; ++i) {
    tmp_.Write("big/" + std::string(120, 'p') + std::to_string(i) + ".php", "eval(");
  }
  const std::string report = tmp_.Join("report.jsonl");
  const std::string cmd = "cd " + Quote(tmp_.path()) + " && ulimit -f 8 && " + QUARNEL_SCAN_BINARY +
                          " -q -j 1 --no-log --report " + Quote(report) + " big >" +
                          Quote(tmp_.Join("out")) + " 2>" + Quote(tmp_.Join("err"));
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2);
  EXPECT_EQ(ReadBytes(tmp_.Join("err")),
            "quarnel-scan: " + report + ": cannot append a record to the report: file too large\n");
  const std::string bytes = ReadBytes(report);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\n');
  const std::vector<json> records = ParseJsonLines(bytes);
  EXPECT_LT(records.size(), 100u);
  // Standard output told no hit that the report lacks.
  EXPECT_LE(Lines(ReadBytes(tmp_.Join("out"))), records.size());
}

// --rules: a small rule file of a test's own. Its rules look at PHP files only.
constexpr char kTestRules[] =
    "# rules of the test\n"
    "rule r.system\n"
    "  describe: a shell command from the request\n"
    "  pattern: \\bsystem\\(\\$_GET\\b\n"
    "rule r.gif\n"
    "  describe: an image that holds PHP\n"
    "  on: raw\n"
    "  pattern: \\AGIF8[79]a\n";

class CliRules : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("t.rules", kTestRules);
    tmp_.Write("w/s.php", "<?php system($_GET['c']);");
    tmp_.Write("w/clean.php", "<?php echo 'hello';");
    tmp_.Write("w/x.php", "<?php @extract($_REQUEST);");  // a default signature, no rule
    // The cache of compiled rules is the test's own.
    env_ = "env XDG_CACHE_HOME=" + Quote(tmp_.Join("cache")) + " ";
  }
  RunResult Run(const std::string& args) { return Scan(tmp_, args, "", env_); }
  TempDir tmp_;
  std::string env_;
};

TEST_F(CliRules, ListRulesGivesIdTabDescription) {
  RunResult r = Run("--list-rules --rules t.rules");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "r.system\ta shell command from the request\nr.gif\tan image that holds PHP\n");
  // Without --rules: the shipped set, as it lies beside the program in its build folder.
  r = Run("--list-rules");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string shipped = ReadBytes(std::string(QUARNEL_SOURCE_DIR) + "/signatures/php.rules");
  const size_t first = shipped.find("\nrule ") + 6;
  const std::string first_id = shipped.substr(first, shipped.find('\n', first) - first);
  EXPECT_EQ(r.out.rfind(first_id + "\t", 0), 0u) << r.out;
}

// A file that only a rule hits is a hit like any other: printed, logged as "\r\n" + path, and
// explained and told in JSON with its rule; the summary counts it under its rule. --rules alone
// leaves the eight defaults out; --defaults adds them, and they decide first.
TEST_F(CliRules, RuleHitsAreHitsToldWithTheirRule) {
  RunResult r = Run("--log " + Quote(tmp_.Join("l.txt")) + " --rules t.rules w");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "w/s.php\n");
  EXPECT_EQ(ReadBytes(tmp_.Join("l.txt")), "\r\nw/s.php");
  EXPECT_NE(r.err.find("3 files examined, 1 hit, 0 not examined, log: "), std::string::npos);
  EXPECT_NE(r.err.find("\nquarnel-scan: rules: r.system 1\n"), std::string::npos) << r.err;

  r = Run("--no-log -q --explain --defaults --rules t.rules w");
  EXPECT_EQ(r.status, 1) << r.err;
  std::string explained = r.out;
  std::sort(explained.begin(), explained.end());  // the listing's order is the file system's
  std::string want = "w/s.php:1:6: r.system: system($_GET\nw/x.php:1:6: @extract\n";
  std::sort(want.begin(), want.end());
  EXPECT_EQ(explained, want) << r.out;

  r = Run("--no-log -q --json --rules t.rules w/s.php");
  const std::vector<json> records = ParseJsonLines(r.out);
  ASSERT_EQ(records.size(), 2u) << r.out;
  // The fields' order as written: the existing ones as they were, the rule's after them.
  EXPECT_EQ(r.out.find("\"signature\":null,\"offset\":6,\"line\":1,\"sha256\":"),
            r.out.find("\"signature\""))
      << r.out;
  EXPECT_NE(
      r.out.find("\"rule\":\"r.system\",\"layer\":null,\"text\":{\"text\":\"system($_GET\"}}"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(records[1]["rule_hits"], json::parse(R"({"r.system":1,"r.gif":0})"));
}

// The rules see a file's bytes past a zero byte, where its text ends for the signatures, and its
// first 32 MiB; all of them when the "<?" that makes a file theirs comes late, here across the
// end of the first 128 KiB read.
TEST_F(CliRules, RulesSeePastAZeroByteUpTo32MiB) {
  static constexpr char kPicture[] = "GIF89a\0\0\x01<?php system($_GET['c']);";
  tmp_.Write("v/pic.gif", std::string(kPicture, sizeof kPicture - 1));
  tmp_.Write("v/late/pic.gif",
             "GIF89a" + std::string((128 << 10) - 7, '\0') + "<?php system($_GET['c']);");
  tmp_.Write("v/far.php", "<?php " + std::string(32 << 20, ' ') + "system($_GET['c']);");
  const RunResult r = Run("--no-log -q --explain -j1 --rules t.rules v");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "v/pic.gif:1:0: r.gif: GIF89a\nv/late/pic.gif:1:0: r.gif: GIF89a\n");
}

// Faults in a rule file end the run before anything is scanned, naming FILE:LINE.
TEST_F(CliRules, FaultyRuleFilesAreNamedAndScanNothing) {
  const struct {
    std::string rules;
    std::string error;
  } cases[] = {
      {"rule a\n  describe: d\n  colour: red\n", "quarnel-scan: bad.rules:3: unknown key 'colour'"},
      {"rule a\n  describe: d\n  pattern: (open\n", "quarnel-scan: bad.rules:3: pattern refused: "},
      {"# nothing\n", "quarnel-scan: no rule: bad.rules holds no rule\n"},
  };
  for (const auto& c : cases) {
    tmp_.Write("bad.rules", c.rules);
    const RunResult r = Run("--log " + Quote(tmp_.Join("l.txt")) + " --rules bad.rules w");
    EXPECT_EQ(r.status, 2) << c.rules;
    EXPECT_EQ(r.out, "") << c.rules;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_FALSE(Exists(tmp_.Join("l.txt")));
  }
  const RunResult r = Run("--rules missing.rules w");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("quarnel-scan: missing.rules: cannot read the rule file: ", 0), 0u)
      << r.err;
}

// A compiled set is kept in the cache and taken from it; a damaged or unwritable cache costs
// only the compiling. The shipped set's compiled form lies beside it: no cache is made for it.
TEST_F(CliRules, CompiledRulesAreCachedAndTroubleOnlyCostsCompiling) {
  std::string why;
  size_t refused = 0;
  const auto probe = CompilePatterns({{"abc", 0, false}}, &why, &refused);
  if (probe && probe->Save().empty()) GTEST_SKIP() << "this build's rules keep no compiled form";
  ASSERT_EQ(Run("--no-log -q --rules t.rules w").status, 1);
  const std::vector<std::string> kept = testing_util::ReadOrder(tmp_.Join("cache/quarnel"));
  ASSERT_EQ(kept.size(), 1u);
  const std::string cached = tmp_.Join("cache/quarnel/" + kept[0]);
  const std::string compiled = ReadBytes(cached);
  WriteBytes(cached, compiled.substr(0, compiled.size() / 2));
  RunResult r = Run("--no-log -q --rules t.rules w");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "w/s.php\n");
  EXPECT_EQ(ReadBytes(cached), compiled);  // made again

  tmp_.Write("file", "");
  r = Scan(tmp_, "--no-log -q --rules t.rules w", "",
           "env XDG_CACHE_HOME=" + Quote(tmp_.Join("file/sub")) + " ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "w/s.php\n");
  EXPECT_EQ(r.err, "");

  tmp_.Write("w/e.php", "<?php eval($_POST['x']);");
  r = Scan(tmp_, "--no-log -q --rules php w/e.php", "",
           "env XDG_CACHE_HOME=" + Quote(tmp_.Join("cache2")) + " ");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(Exists(tmp_.Join("cache2")));
}

}  // namespace
}  // namespace quarnel
