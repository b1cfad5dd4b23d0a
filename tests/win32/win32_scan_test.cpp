// Whole scans on Windows: the job with the shared fake front end, and quarnel-scan.exe.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/match/signatures.h"
#include "engine/platform/platform.h"
#include "engine/platform/platform_helpers.h"
#include "engine/platform/win32/win32_files.h"
#include "engine/scan/scan_job.h"
#include "tests/fake_front_end.h"
#include "tests/test_util.h"
#include "tests/win32/win32_test_util.h"

namespace quarnel {
namespace {

using testing_util::FakeFrontEnd;
using testing_util::ReadBytes;
using testing_util::ScanOutcome;
using testing_util::TempDir;
using testing_win32::Hold;

ScanOutcome RunScan(const Text& folder, const std::string& log) {
  return testing_util::RunScan(Platform::Default(), folder, Text(kDefaultSignatureText), log);
}

// A tree with hits in the top folder and below, one clean file, one hidden hit.
struct Tree {
  TempDir tmp;
  std::string hits;
  Tree() {
    tmp.Write("www/index.php", "<?php echo 'hello';");
    tmp.Write("www/a.php", "<?php @eval($_POST['x']);");
    ::SetFileAttributesA(tmp.Write("www/inc/.h.php", "@extract($_GET)").c_str(),
                         FILE_ATTRIBUTE_HIDDEN);
    hits = "\r\n" + tmp.Join("www/a.php") + "\r\n" + tmp.Join("www/inc/.h.php");
  }
};

TEST(ScanJob, HitsGoToResultsAndLogWithBackslashPaths) {
  Tree tree;
  const std::string log = tree.tmp.Join("list_log.txt");
  const ScanOutcome scan = RunScan(tree.tmp.Join("www"), log);
  EXPECT_EQ(scan.results, tree.hits);
  EXPECT_EQ(scan.log, tree.hits);
  EXPECT_EQ(scan.events, std::vector<std::string>{"finished"});
}

TEST(ScanJob, ReadOnlyLogGetsNoRecordButTheHitsAreShown) {
  Tree tree;
  const std::string log = tree.tmp.Write("list_log.txt", "earlier");
  ASSERT_TRUE(::SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_READONLY));
  const ScanOutcome scan = RunScan(tree.tmp.Join("www"), log);
  EXPECT_EQ(scan.results, tree.hits);
  EXPECT_EQ(scan.log, "earlier");
  EXPECT_EQ(scan.events.size(), 1u);
}

TEST(ScanJob, LogHeldOpenElsewhereDropsRecordsAndTheScanEnds) {
  Tree tree;
  const std::string log = tree.tmp.Write("list_log.txt", "earlier");
  win32::ScopedHandle held = Hold(log, GENERIC_WRITE, FILE_SHARE_READ);
  const ScanOutcome scan = RunScan(tree.tmp.Join("www"), log);
  held.Close();
  EXPECT_EQ(scan.results, tree.hits);
  EXPECT_EQ(ReadBytes(log), "earlier");
  EXPECT_EQ(scan.events.size(), 1u);
}

TEST(ScanJob, FileHeldOpenForWritingIsNoHit) {
  Tree tree;
  win32::ScopedHandle held =
      Hold(tree.tmp.Join("www/a.php"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  const ScanOutcome scan = RunScan(tree.tmp.Join("www"), tree.tmp.Join("list_log.txt"));
  EXPECT_EQ(scan.results, "\r\n" + tree.tmp.Join("www/inc/.h.php"));
}

// Names that plain paths cannot reach (a dot or a space at the end) and paths past MAX_PATH are
// made, and removed, through verbatim paths.
class VerbatimTree {
 public:
  ~VerbatimTree() { Remove(Verbatim(tmp_.path())); }

  std::string Join(const std::string& relative) const { return tmp_.Join(relative); }
  void MakeFolder(const std::string& relative) const {
    ASSERT_TRUE(::CreateDirectoryW(Verbatim(Join(relative)).c_str(), nullptr)) << relative;
  }
  std::string Write(const std::string& relative, std::string_view bytes) const {
    win32::ScopedHandle file(::CreateFileW(Verbatim(Join(relative)).c_str(), GENERIC_WRITE, 0,
                                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    EXPECT_TRUE(
        ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        << relative;
    return Join(relative);
  }

 private:
  static std::wstring Verbatim(const std::string& path) {
    return win32::VerbatimPath(path, ::GetACP());
  }
  // The plain removal of TempDir would miss these names.
  static void Remove(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        Remove(folder + L"\\" + name);
      } else {
        ::DeleteFileW((folder + L"\\" + name).c_str());
      }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    ::RemoveDirectoryW(folder.c_str());
  }

  TempDir tmp_;
};

TEST(ScanJob, NamesEndingInADotOrASpaceAndPathsPastMaxPathAreExaminedAndLogged) {
  VerbatimTree tree;
  tree.MakeFolder("www");
  tree.MakeFolder("www\\....");
  tree.MakeFolder("www\\sp ");
  std::string deep = "www";
  for (int i = 0; i < 6; ++i) {
    deep += "\\" + std::to_string(i) + std::string(44, 'd');
    tree.MakeFolder(deep);
  }
  std::vector<std::string> hits = {
      tree.Write("www\\...", "<?php eval($_POST['x']);"),
      tree.Write("www\\....\\x.php", "eval("),
      tree.Write("www\\sp \\a.php. ", "eval("),
      tree.Write(deep + "\\deep.php", "eval("),
  };
  tree.Write("www\\clean. ", "nothing");
  ASSERT_GT(hits.back().size(), size_t{MAX_PATH});
  // The log too lies in a folder whose name ends in a dot.
  tree.MakeFolder("log.");
  const std::string log = tree.Join("log.\\list_log.txt");

  const ScanOutcome scan = RunScan(tree.Join("www"), log);
  TextList found = SplitText(scan.results, "\r\n");
  ASSERT_FALSE(found.empty());
  found.erase(found.begin());  // before the first record
  std::sort(found.begin(), found.end());
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(found, hits);
  EXPECT_EQ(scan.events, std::vector<std::string>{"finished"});
  EXPECT_EQ(ReadWholeFile(Platform::Default(), log), scan.results);
}

TEST(QuarnelScanExe, PrintsHitsAndAppendsToTheLog) {
  Tree tree;
  const std::string log = tree.tmp.Join("hits.txt");
  const testing_win32::RunResult run = testing_win32::Run(
      "\"" + testing_win32::TestProgramFolder() + "\\quarnel-scan.exe\" -q --log \"" + log +
      "\" \"" + tree.tmp.Join("www") + "\"");
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.output, tree.tmp.Join("www/a.php") + "\n" + tree.tmp.Join("www/inc/.h.php") + "\n");
  EXPECT_EQ(ReadBytes(log), tree.hits);
}

// A GBK name: plain output and the log carry its bytes; --json gives it as UTF-8 text.
TEST(QuarnelScanExe, JsonGivesAnsiNamesAsUtf8Text) {
  TempDir tmp;
  const std::string name = std::string(testing_win32::kTools) + ".php";
  const std::string path = tmp.Write("www/" + name, "<?php eval($_POST[1]);");
  const std::string scan = "\"" + testing_win32::TestProgramFolder() + "\\quarnel-scan.exe\" -q ";
  const std::string folder = " \"" + tmp.Join("www") + "\"";
  const std::string log = tmp.Join("hits.txt");
  testing_win32::RunResult run = testing_win32::Run(scan + "--log \"" + log + "\"" + folder);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.output, path + "\n");
  EXPECT_EQ(ReadBytes(log), "\r\n" + path);
  run = testing_win32::Run(scan + "--no-log --json" + folder);
  EXPECT_EQ(run.exit_code, 1u);
  // 工具 in UTF-8, in the hit record's path text.
  EXPECT_NE(run.output.find("\xe5\xb7\xa5\xe5\x85\xb7.php\"}"), std::string::npos) << run.output;
}

// Rules work in the Windows edition too: a rule file's hit, with the rule and the place it names.
TEST(QuarnelScanExe, RulesFindTheirHits) {
  TempDir tmp;
  const std::string rules = tmp.Write("t.rules",
                                      "rule t.system\n describe: runs a command from the request\n"
                                      " pattern: \\bsystem\\s*\\(\\s*\\$_(?:GET|POST)\n");
  tmp.Write("www/a.php", "<?php\n// tool\nsystem ($_GET['c']);\n");
  tmp.Write("www/b.php", "<?php echo system('date');");
  const testing_win32::RunResult run =
      testing_win32::Run("\"" + testing_win32::TestProgramFolder() +
                         "\\quarnel-scan.exe\" --no-log --explain --rules \"" + rules + "\" \"" +
                         tmp.Join("www") + "\"");
  EXPECT_EQ(run.exit_code, 1u);
  // The line and offset are the file's; the text shown is the view's, where the space is gone.
  EXPECT_EQ(run.output, tmp.Join("www/a.php") + ":3:14: t.system: system($_GET\n");
}

}  // namespace
}  // namespace quarnel
