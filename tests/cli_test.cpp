// End-to-end runs of the quarnel-scan binary on fixture trees.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::Exists;
using testing_util::ReadBytes;
using testing_util::TempDir;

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
      {"-f a -f b " + www, "--signatures", true},
      {"--quiet=yes " + www, "--quiet", true},
      {www + " " + Quote(tmp_.Join("missing")), tmp_.Join("missing"), false},  // even second
      {Quote(tmp_.Join("www/a.php")), tmp_.Join("www/a.php"), false},  // a file, not a folder
      {"-f no-such-list " + www, "no-such-list: cannot read the signature file: no such file",
       false},
      {"-f " + www + " " + www, tmp_.Join("www") + ": cannot read the signature file: ", false},
  };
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

  // An empty -e alone is one empty line too.
  r = Scan(tmp_, "--no-log -q -e '' " + Quote(tmp_.Join("www")));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);

  // An empty file gives no signature at all.
  tmp_.Write("none.txt", "");
  r = Scan(tmp_, "--no-log -q -f " + Quote(tmp_.Join("none.txt")) + " " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 0);
}

TEST_F(CliTest, RelativeFoldersStayRelativeAndFoldersScanInOrder) {
  const std::string cd = "cd " + Quote(tmp_.path()) + " && ";
  tmp_.Write("second/z.php", "eval(");
  const std::string cmd = cd + QUARNEL_SCAN_BINARY + " --no-log -q -0 second www/ > out.bin";
  ASSERT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
  EXPECT_EQ(ReadBytes(tmp_.Join("out.bin")),
            std::string("second/z.php\0www/a.php\0www/inc/b.php\0", 37));
}

TEST_F(CliTest, FifoAndLinkCycleFinishAndAreReported) {
  ASSERT_EQ(::mkfifo(tmp_.Join("www/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("..", tmp_.Join("www/inc/loop").c_str()), 0);
  const RunResult r = Scan(tmp_, "--no-log " + Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, tmp_.Join("www/a.php") + "\n" + tmp_.Join("www/inc/b.php") + "\n");
  EXPECT_NE(r.err.find("quarnel-scan: not examined: " + tmp_.Join("www/pipe") +
                       ": not a regular file\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quarnel-scan: not examined: folder " + tmp_.Join("www/inc/loop") + ": "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("3 files examined, 2 hits, 2 not examined, log: none"), std::string::npos)
      << r.err;
}

TEST_F(CliTest, UnreadableFileAndFolderAreReportedAndChangeNoHit) {
  const std::string args = "--log " + Log() + " " + Quote(tmp_.Join("www"));
  const RunResult plain = Scan(tmp_, args);
  const std::string plain_log = ReadBytes(log_);
  ::unlink(log_.c_str());

  // Both would be hits if they could be read.
  const std::string file = tmp_.Write("www/inc/locked.php", "eval(");
  const std::string folder = tmp_.MakeFolder("www/sealed");
  tmp_.Write("www/sealed/c.php", "eval(");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  const NonReader non_reader = FindNonReader(tmp_, file);
  if (!non_reader.missing.empty()) GTEST_SKIP() << non_reader.missing;

  const RunResult r = Scan(tmp_, args, "", non_reader.prefix);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(ReadBytes(log_), plain_log);
  EXPECT_NE(r.err.find("quarnel-scan: not examined: " + file + ": permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quarnel-scan: not examined: folder " + folder + ": permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quarnel-scan: 3 files examined, 2 hits, 2 not examined, log: " + log_ +
                       "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Lines(r.err), 3u) << r.err;
}

TEST_F(CliTest, UnwritableLogWarnsAndStillPrintsHits) {
  const RunResult r = Scan(tmp_, "--log " + Quote(tmp_.Join("missing/list_log.txt")) + " " +
                               Quote(tmp_.Join("www")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, tmp_.Join("www/a.php") + "\n" + tmp_.Join("www/inc/b.php") + "\n");
  EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(CliTest, TwoProcessesIntoOneLogLoseNoRecord) {
  for (int i = 0; i < 300; ++i) tmp_.Write("many/f" + std::to_string(i) + ".php", "eval(");
  const std::string one = std::string(QUARNEL_SCAN_BINARY) + " -q --log " + Log() + " " +
                          Quote(tmp_.Join("many")) + " >/dev/null";
  const std::string both = "(" + one + " & " + one + " & wait)";
  std::system(both.c_str());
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

TEST_F(CliTest, AnyThreadCountGivesTheSameOutputAndLog) {
  for (int i = 0; i < 200; ++i) {
    tmp_.Write("many/d" + std::to_string(i % 7) + "/f" + std::to_string(i), i % 3 ? "eval(" : "no");
  }
  std::string first_out, first_log;
  for (const char* threads : {"1", "2", "5"}) {
    ::unlink(log_.c_str());
    const RunResult r =
        Scan(tmp_, std::string("-q -j ") + threads + " --log " + Log() + " " + Quote(tmp_.Join("many")));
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

TEST(CliBasics, HelpAndVersion) {
  TempDir tmp;
  RunResult r = Scan(tmp, "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: quarnel-scan [OPTIONS] FOLDER...\n", 0), 0u) << r.out;
  for (const char* option : {"  -f, --signatures FILE  ", "  -e, --signature SIG  ",
                             "      --log FILE  ", "      --no-log  ", "  -0, --null  ",
                             "  -q, --quiet  ", "  -j, --threads N  ", "  -h, --help  ",
                             "      --version  "}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option << "\n" << r.out;
  }
  r = Scan(tmp, "--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("quarnel-scan ", 0), 0u);
}

}  // namespace
}  // namespace quarnel
