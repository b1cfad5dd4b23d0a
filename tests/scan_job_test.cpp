#include "engine/scan/scan_job.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/match/signatures.h"
#include "engine/platform/platform.h"
#include "tests/fake_front_end.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::Exists;
using testing_util::FakeFrontEnd;
using testing_util::ReadBytes;
using testing_util::ScanOutcome;
using testing_util::TempDir;

using testing_util::OS;

// The scan of folder with its log in the tree's top folder, unless log_path names another.
ScanOutcome RunScan(const TempDir& tree, const Text& folder, const Text& signatures,
                    const std::string& log_path = "") {
  return testing_util::RunScan(OS(), folder, signatures,
                               log_path.empty() ? tree.Join("list_log.txt") : log_path);
}

TEST(ScanJob, HitsGoToResultsAndLogInListOrderThenTheEndIsTold) {
  TempDir tmp;
  tmp.Write("www/a.php", "<?php eval($_POST['x']);");
  tmp.Write("www/b.php", "<?php echo 1;");
  tmp.Write("www/inc/c.php", "@extract($_GET)");
  const ScanOutcome scan = RunScan(tmp, tmp.Join("www"), Text(kDefaultSignatureText));
  const std::string expected = "\r\n" + tmp.Join("www/a.php") + "\r\n" + tmp.Join("www/inc/c.php");
  EXPECT_EQ(scan.results, expected);
  EXPECT_EQ(scan.log, expected);
  EXPECT_EQ(scan.events, std::vector<std::string>{"finished"});
}

TEST(ScanJob, EmptyListingCreatesNoLogButStillEnds) {
  TempDir tmp;
  const std::string file = tmp.Write("a.php", "eval(");
  for (const Text& folder : {file, tmp.Join("missing"), file + "\r\n" + file + "\r\n"}) {
    const ScanOutcome scan = RunScan(tmp, folder, "eval(");
    EXPECT_EQ(scan.results, "");
    EXPECT_EQ(scan.log, "<none>");
    EXPECT_EQ(scan.events.size(), 1u);
  }
}

struct SignatureCase {
  const char* name;
  Text signatures;
  std::vector<std::string> hits;  // file names, in the fixture's listing
};

// One fixture, many signature texts: which files are hits.
TEST(ScanJob, SignatureTextRules) {
  TempDir tmp;
  tmp.Write("t/lower", "x eval( y");
  tmp.Write("t/upper", "x EVAL( y");
  tmp.Write("t/empty", "");
  tmp.Write("t/zero_first", std::string("\0eval(", 6));
  tmp.Write("t/zero_before", std::string("abc\0eval(", 9));
  tmp.Write("t/odd_high",
            "\xB0"
            "eval(");
  tmp.Write("t/even_high",
            "\xB0\xB0"
            "eval(");
  tmp.Write("t/utf8_before",
            "\xE4\xBD\xA0"
            "eval(");
  tmp.Write("t/plain", "nothing here");
  const std::vector<std::string> all_nonempty = {
      "lower", "upper", "zero_before", "odd_high", "even_high", "utf8_before", "plain"};
  const SignatureCase cases[] = {
      {"exact bytes, character starts, text ends at zero", "eval(", {"lower", "even_high"}},
      {"empty box", "", {}},
      {"trailing break adds no empty line", "eval(\r\n", {"lower", "even_high"}},
      {"blank line between", "zzz\r\n\r\nqqq", all_nonempty},
      {"leading break", "\r\nqqq", all_nonempty},
      {"two trailing breaks", "qqq\r\n\r\n", all_nonempty},
      {"single break", "\r\n", all_nonempty},
      {"later line found", "qqq\r\nEVAL(", {"upper"}},
      {"lone LF is no break", "eval(\nzzz", {}},
  };
  for (const auto& c : cases) {
    FakeFrontEnd ui(c.signatures);
    ScanJob job(OS(), tmp.Join("t"), ui, ScanSettings{});
    job.Run();
    std::vector<std::string> got;
    for (const Text& line : SplitText(ui.results_, "\r\n")) {
      if (!line.empty()) got.push_back(line.substr(line.rfind('/') + 1));
    }
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.hits;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(ScanJob, FileWithManySignaturesIsRecordedOnce) {
  TempDir tmp;
  tmp.Write("w/a.php", "eval( eval( @extract xbshell");
  EXPECT_EQ(RunScan(tmp, tmp.Join("w"), Text(kDefaultSignatureText)).log,
            "\r\n" + tmp.Join("w/a.php"));
}

TEST(ScanJob, OldLogContentStaysInFrontAndRepeatsAreRecordedAgain) {
  TempDir tmp;
  tmp.Write("w/a.php", "eval(");
  const std::string log = tmp.Write("logs/list_log.txt", "edited by hand");
  RunScan(tmp, tmp.Join("w"), "eval(", log);
  const ScanOutcome second = RunScan(tmp, tmp.Join("w"), "eval(", log);
  const std::string rec = "\r\n" + tmp.Join("w/a.php");
  EXPECT_EQ(second.log, "edited by hand" + rec + rec);
}

TEST(ScanJob, UnwritableLogKeepsTheHitInResults) {
  TempDir tmp;
  tmp.Write("w/a.php", "eval(");
  const ScanOutcome scan =
      RunScan(tmp, tmp.Join("w"), "eval(", tmp.Join("no/such/folder/list_log.txt"));
  EXPECT_EQ(scan.results, "\r\n" + tmp.Join("w/a.php"));
  EXPECT_EQ(scan.log, "<none>");
}

TEST(ScanJob, LogInsideTheScannedTreeIsExaminedLikeAnyFile) {
  TempDir tmp;
  tmp.Write("w/a.txt", "nothing");
  // A record whose path holds the signature makes the log itself a hit.
  const std::string log = tmp.Write("w/list_log.txt", "\r\n/x/eval(");
  EXPECT_EQ(RunScan(tmp, tmp.Join("w"), "eval(", log).log, "\r\n/x/eval(\r\n" + log);
}

// Holds every record back until the folder has been read to its end, as a slow disk or a busy
// machine may: a log that only a record would make could not be listed there.
class RecordsAfterFolderRead final : public PlatformWrapper {
 public:
  RecordsAfterFolderRead(Platform& target, Text folder)
      : PlatformWrapper(target), folder_(std::move(folder)) {}

  Status StartSearch(const Text& folder, std::unique_ptr<DirectorySearch>* search) override {
    const Status status = PlatformWrapper::StartSearch(folder, search);
    if (status.ok() && folder.rfind('/') == folder_.size() && folder.rfind(folder_, 0) == 0) {
      *search = std::make_unique<ToldAtEnd>(std::move(*search), this);
    }
    return status;
  }

  Status AppendRecords(const Text& path, std::string_view bytes,
                       const std::vector<size_t>& record_ends, AppendNote* note) override {
    if (!bytes.empty()) {
      std::unique_lock<std::mutex> hold(mutex_);
      read_.wait_for(hold, std::chrono::seconds(10), [this] { return done_; });
    }
    return PlatformWrapper::AppendRecords(path, bytes, record_ends, note);
  }

 private:
  class ToldAtEnd final : public DirectorySearch {
   public:
    ToldAtEnd(std::unique_ptr<DirectorySearch> search, RecordsAfterFolderRead* owner)
        : search_(std::move(search)), owner_(owner) {}
    bool Next(DirEntry* entry) override {
      if (search_->Next(entry)) return true;
      std::lock_guard<std::mutex> hold(owner_->mutex_);
      owner_->done_ = true;
      owner_->read_.notify_all();
      return false;
    }
    Status status() const override { return search_->status(); }
    bool GetFolderId(FolderId* id) override { return search_->GetFolderId(id); }

   private:
    std::unique_ptr<DirectorySearch> search_;
    RecordsAfterFolderRead* owner_;
  };

  const Text folder_;
  std::mutex mutex_;
  std::condition_variable read_;
  bool done_ = false;
};

// A log that the scan makes in its own tree is listed and examined as one that was there, however
// late its folder is read: the output does not hang on when the first record is written.
TEST(ScanJob, LogTheScanMakesInItsTreeIsExaminedAsOneThatWasThere) {
  for (const unsigned threads : {1u, 4u}) {
    TempDir tmp;
    const std::string hit = tmp.Write("w/MARK.php", "MARK");
    const std::string log = tmp.MakeFolder("w/logs") + "/list_log.txt";
    RecordsAfterFolderRead platform(OS(), tmp.Join("w/logs"));
    FakeFrontEnd ui("MARK");
    ScanJob job(platform, tmp.Join("w"), ui, ScanSettings{log, threads});
    job.Run();
    // The hit's path holds the signature: so does the log once it holds the hit's record.
    EXPECT_EQ(ui.results_, "\r\n" + hit + "\r\n" + log) << threads << " threads";
    EXPECT_EQ(ReadBytes(log), ui.results_) << threads << " threads";
  }
}

TEST(ScanJob, SignatureEditDuringScanAppliesToLaterFiles) {
  TempDir tmp;
  for (int i = 0; i < 6; ++i) tmp.Write("w/f" + std::to_string(i), "new-signature");
  FakeFrontEnd ui("old-signature");
  ui.on_read_ = [](FakeFrontEnd* self) {
    if (self->reads_ == 4) self->signatures_ = "new-signature";
  };
  ScanJob job(OS(), tmp.Join("w"), ui, ScanSettings{});
  job.Run();
  // The text is read once per file, after the file: files 4, 5 and 6 see the new signature.
  EXPECT_EQ(ui.reads_, 6);
  // The results start with a line break: an empty first line, then one path per line.
  EXPECT_EQ(SplitText(ui.results_, "\r\n").size(), 1u + 3u);
}

TEST(ScanJob, ClosedFrontEndStopsQuietly) {
  TempDir tmp;
  for (int i = 0; i < 5; ++i) tmp.Write("w/f" + std::to_string(i), "eval(");
  FakeFrontEnd ui("eval(");
  ui.on_read_ = [](FakeFrontEnd* self) { self->closed_ = self->reads_ == 2; };
  ScanJob job(OS(), tmp.Join("w"), ui, ScanSettings{tmp.Join("list_log.txt")});
  job.Run();
  EXPECT_LE(SplitText(ui.results_, "\r\n").size(), 1u + 2u);
  EXPECT_TRUE(ui.events_.empty());
}

TEST(ScanJob, FifoAndDeviceLinksAreNoHitsAndDoNotBlock) {
  TempDir tmp;
  tmp.Write("w/real.php", "eval(");
  ASSERT_EQ(::mkfifo(tmp.Join("w/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", tmp.Join("w/zero").c_str()), 0);
  EXPECT_EQ(RunScan(tmp, tmp.Join("w"), "\r\n").results, "\r\n" + tmp.Join("w/real.php"));
}

// Below folders whose full path is longer than the system resolves in one call, files are still
// listed and read: depth hides nothing.
TEST(ScanJob, FilesBelowPathsLongerThanPathMaxAreExamined) {
  TempDir tmp;
  const std::string name(200, 'd');
  int dir = ::open(tmp.MakeFolder("w").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  std::string relative;
  for (int level = 0; level < 25; ++level) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0700), 0);
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    ASSERT_GE(dir = next, 0);
    relative += "/" + name;
  }
  const int file = ::openat(dir, "shell.php", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "eval(", 5), 5);
  ::close(file);
  ::close(dir);
  const std::string path = tmp.Join("w") + relative + "/shell.php";
  ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));
  const ScanOutcome scan = RunScan(tmp, tmp.Join("w"), "eval(");
  EXPECT_EQ(scan.results, "\r\n" + path);
  EXPECT_EQ(scan.log, "\r\n" + path);
}

// A name may hold a line break or a terminal code: it must not forge a second record.
TEST(ScanJob, PathsWithControlBytesAreRecordedQuoted) {
  TempDir tmp;
  tmp.Write("w/x\n/etc/passwd", "eval(");
  tmp.Write("w/y/\x1b[2Jz.php", "eval(");
  const ScanOutcome scan = RunScan(tmp, tmp.Join("w"), "eval(");
  const TextList records = SplitText(scan.log, "\r\n");
  ASSERT_EQ(records.size(), 3u);
  const std::string base = tmp.Join("w/");
  std::vector<std::string> sorted(records.begin() + 1, records.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"'" + base + "x'$'\\n''/etc/passwd'",
                                              "'" + base + "y/'$'\\033''[2Jz.php'"}));
  EXPECT_EQ(scan.results, scan.log);
}

TEST(ScanJob, TestFileHasSignatureDecidesOneFileWithTheCurrentText) {
  TempDir tmp;
  const std::string shell = tmp.Write("shell.php", "<?php eval($_POST[1]);");
  const std::string empty = tmp.Write("empty.php", "");
  FakeFrontEnd ui("eval(");
  ScanJob job(OS(), tmp.path(), ui, ScanSettings{});
  EXPECT_TRUE(job.TEST_FileHasSignature(shell));
  EXPECT_FALSE(job.TEST_FileHasSignature(empty));
  EXPECT_FALSE(job.TEST_FileHasSignature(tmp.Join("missing.php")));
  ui.signatures_ = "\r\n";  // the empty line: any non-empty text, never an empty one
  EXPECT_TRUE(job.TEST_FileHasSignature(shell));
  EXPECT_FALSE(job.TEST_FileHasSignature(empty));
  ui.signatures_ = "";
  EXPECT_FALSE(job.TEST_FileHasSignature(shell));
}

// A hit's details, when its digest is wanted too, come from the bytes hashed: the same details
// as from a read of their own, one opening fewer. Files past one read chunk, thorough or not.
TEST(ScanJob, HitDetailsComeFromTheBytesHashed) {
  class CountingPlatform : public PlatformWrapper {
   public:
    using PlatformWrapper::PlatformWrapper;
    Status OpenForRead(const Text& path, bool known_regular,
                       std::unique_ptr<ReadableFile>* file) override {
      ++opens;
      return PlatformWrapper::OpenForRead(path, known_regular, file);
    }
    int opens = 0;
  };
  TempDir tmp;
  const std::string far = std::string(300 * 1024, 'x') + "\n\n<?php eval($_POST[1]);";
  const std::string path = tmp.Write("w/a.php", far);
  for (bool thorough : {false, true}) {
    std::vector<std::string> hits[2];
    int opens[2] = {0, 0};
    for (bool hash : {false, true}) {
      CountingPlatform platform(OS());
      FakeFrontEnd ui("eval(");
      ui.want_details_ = true;
      ScanSettings settings{"", 1};
      settings.thorough = thorough;
      settings.hash_hits = hash;
      ScanJob job(platform, tmp.Join("w"), ui, settings);
      job.Run();
      hits[hash] = ui.hits_;
      opens[hash] = platform.opens;
    }
    const std::string context = thorough ? "thorough" : "exact";
    EXPECT_EQ(hits[0],
              (std::vector<std::string>{path + " 0 " + std::to_string(300 * 1024 + 8) + " 3"}))
        << context;
    EXPECT_EQ(hits[1], hits[0]) << context;
    // Examined and read for its details; examined and hashed, the details found in those bytes.
    EXPECT_EQ(opens[0], 2) << context;
    EXPECT_EQ(opens[1], 2) << context;
  }
}

}  // namespace
}  // namespace quarnel
