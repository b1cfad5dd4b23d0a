// The watch's decisions, with the OS's watch replaced by a script of changes: what is examined,
// how often, and what is told.
#include "engine/watch/watch_job.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/platform.h"
#include "tests/fake_front_end.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::FakeFrontEnd;
using testing_util::ReadBytes;
using testing_util::TempDir;

// One Wait's worth: something done to the files first, then the changes told.
struct Round {
  std::function<void()> act;
  std::vector<FolderChange> changes;
};

class ScriptedWatch final : public FolderWatch {
 public:
  ScriptedWatch(std::deque<Round>* rounds, int* empty_waits)
      : rounds_(*rounds), empty_waits_(*empty_waits) {}
  std::string_view Method() const override { return "script"; }
  Status Wait(std::chrono::milliseconds, std::vector<FolderChange>* changes) override {
    if (rounds_.empty()) {
      ++empty_waits_;
      return Status::Ok();
    }
    Round round = std::move(rounds_.front());
    rounds_.pop_front();
    if (round.act) round.act();
    changes->insert(changes->end(), round.changes.begin(), round.changes.end());
    return Status::Ok();
  }
  void Wake() override {}

 private:
  std::deque<Round>& rounds_;
  int& empty_waits_;
};

// The real disk under a scripted watch, which also counts every file opened.
class ScriptedPlatform final : public PlatformWrapper {
 public:
  ScriptedPlatform() : PlatformWrapper(Platform::Default()) {}
  Status WatchFolders(const TextList& folders, std::unique_ptr<FolderWatch>* watch) override {
    watched = folders;
    if (!refuse.ok()) return refuse;
    *watch = std::make_unique<ScriptedWatch>(&rounds, &empty_waits);
    return Status::Ok();
  }
  Status OpenForRead(const Text& path, bool known_regular,
                     std::unique_ptr<ReadableFile>* file) override {
    ++opened[path];
    return PlatformWrapper::OpenForRead(path, known_regular, file);
  }

  std::deque<Round> rounds;
  // Waits after the script ran out: what it told has been scanned by then.
  int empty_waits = 0;
  TextList watched;
  Status refuse;
  std::map<Text, int> opened;
};

// Stops once the script has run out and what it told has been scanned.
class ScriptedControl final : public WatchControl {
 public:
  explicit ScriptedControl(ScriptedPlatform& platform) : platform_(platform) {}
  void OnWatching(FolderWatch&) override { watching = true; }
  void OnWatchEnding() override {}
  bool Stopping() override { return platform_.empty_waits > 0; }
  bool Reload(ScanSettings*) override { return false; }
  void OnMissed(const std::string& why, size_t folders) override {
    missed.push_back(why + " " + std::to_string(folders));
  }
  void OnScanned(const ScanStats& stats) override { total.Add(stats); }

  bool watching = false;
  std::vector<std::string> missed;
  ScanStats total;

 private:
  ScriptedPlatform& platform_;
};

FolderChange File(const Text& path) { return {FolderChange::Kind::kFile, path, ""}; }
FolderChange Folder(const Text& path) { return {FolderChange::Kind::kFolder, path, ""}; }
FolderChange Missed(const Text& path) { return {FolderChange::Kind::kMissed, path, "lost"}; }

class WatchJobTest : public ::testing::Test {
 protected:
  // Runs the script to its end; the hits told, in order.
  std::vector<std::string> Watch(ScanSettings settings = {}, bool initial_scan = false) {
    settings.threads = 1;
    settings.log_path = tree_.Join("list_log.txt");
    WatchSettings watch;
    watch.folders = {tree_.path()};
    watch.initial_scan = initial_scan;
    watch.settle = std::chrono::milliseconds(0);
    watch.own_files = {settings.log_path};
    WatchJob job(platform_, front_end_, control_, std::move(settings), std::move(watch));
    status_ = job.Run();
    std::vector<std::string> hits;
    for (const std::string& hit : front_end_.hits_) hits.push_back(hit.substr(0, hit.size() - 2));
    return hits;
  }

  TempDir tree_;
  ScriptedPlatform platform_;
  FakeFrontEnd front_end_{"EVIL"};
  ScriptedControl control_{platform_};
  Status status_;
};

TEST_F(WatchJobTest, FileToldOftenIsExaminedOnceAndTheFilesOfOneWaitInPathOrder) {
  const Text b = tree_.Write("b.php", "EVIL b");
  const Text a = tree_.Write("a.php", "EVIL a");
  const Text clean = tree_.Write("c.txt", "clean");
  platform_.rounds.push_back({nullptr, {File(b), File(clean), File(b), File(a), File(b)}});
  EXPECT_EQ(Watch(), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(status_.ok());
  EXPECT_TRUE(control_.watching);
  EXPECT_EQ(platform_.watched, TextList{tree_.path()});
  EXPECT_EQ(control_.total.files_examined, 3u);
  EXPECT_EQ(ReadBytes(tree_.Join("list_log.txt")), "\r\n" + a + "\r\n" + b);
}

// A hit is told once for each version of its file, however often it is examined: after the
// first scan, after lost changes, after a folder came in; a new version is told again.
TEST_F(WatchJobTest, HitToldOnceForEachVersion) {
  const Text shell = tree_.Write("sub/s.php", "EVIL");
  platform_.rounds.push_back({nullptr, {File(shell)}});
  platform_.rounds.push_back({nullptr, {Missed("")}});
  platform_.rounds.push_back({nullptr, {Folder(tree_.Join("sub")), File(shell)}});
  platform_.rounds.push_back({[&] { tree_.Write("sub/s.php", "EVIL, longer"); }, {File(shell)}});
  EXPECT_EQ(Watch({}, true), (std::vector<std::string>{shell, shell}));
  EXPECT_EQ(control_.missed, std::vector<std::string>{"lost 1"});
  EXPECT_EQ(ReadBytes(tree_.Join("list_log.txt")), "\r\n" + shell + "\r\n" + shell);
}

TEST_F(WatchJobTest, LostChangesScanTheFolderTheyWereLostIn) {
  const Text in_sub = tree_.Write("sub/x.php", "EVIL");
  tree_.Write("other/y.php", "EVIL");
  platform_.rounds.push_back({nullptr, {Missed(tree_.Join("sub"))}});
  EXPECT_EQ(Watch(), std::vector<std::string>{in_sub});
}

// The excludes apply as in a scan of the watched folder: to a file told alone, to a folder that
// came in, and inside it to paths anchored at the watched folder. The log is never examined: each
// hit it held would change it again.
TEST_F(WatchJobTest, ExcludesAndTheLogAreLeftOut) {
  const Text kept = tree_.Write("new/keep.php", "EVIL");
  const Text cached = tree_.Write("new/cache/c.php", "EVIL");
  const Text anchored = tree_.Write("new/tmp/t.php", "EVIL");
  const Text loose = tree_.Write("cache/d.php", "EVIL");
  const Text bak = tree_.Write("e.bak", "EVIL");
  tree_.Write("list_log.txt", "EVIL");
  ScanSettings settings;
  settings.exclude = ExcludeRules({"*.bak"}, {"cache", "/new/tmp"});
  platform_.rounds.push_back(
      {nullptr,
       {File(loose), File(bak), File(tree_.Join("list_log.txt")), Folder(tree_.Join("new"))}});
  EXPECT_EQ(Watch(settings), std::vector<std::string>{kept});
  EXPECT_EQ(platform_.opened.count(cached) + platform_.opened.count(anchored) +
                platform_.opened.count(loose) + platform_.opened.count(bak),
            0u);
}

TEST_F(WatchJobTest, FileGoneBeforeItsTurnIsNoNews) {
  const Text gone = tree_.Join("gone.php");
  platform_.rounds.push_back({nullptr, {File(gone)}});
  EXPECT_TRUE(Watch().empty());
  EXPECT_TRUE(front_end_.not_examined_.empty());
}

TEST_F(WatchJobTest, WatchThatCannotBeSetUpEndsTheRunWithItsReason) {
  platform_.refuse = Status(Status::Code::kPermissionDenied, 13, "no watch here");
  Watch({}, true);
  EXPECT_EQ(status_.code(), Status::Code::kPermissionDenied);
  EXPECT_FALSE(control_.watching);
  EXPECT_EQ(control_.total.files_listed, 0u);
}

// More changed files than may wait: the watched folders are scanned whole instead.
TEST(WatchJob, FloodOfChangesBecomesOneScan) {
  TempDir tree;
  ScriptedPlatform platform;
  FakeFrontEnd front_end("EVIL");
  ScriptedControl control(platform);
  std::vector<FolderChange> flood;
  for (int i = 0; i < 5; ++i) flood.push_back(File(tree.Write(std::to_string(i) + ".php", "EVIL")));
  platform.rounds.push_back({nullptr, flood});
  WatchSettings watch;
  watch.folders = {tree.path()};
  watch.settle = std::chrono::milliseconds(0);
  watch.most_waiting = 3;
  ScanSettings settings;
  settings.threads = 1;
  WatchJob job(platform, front_end, control, settings, watch);
  ASSERT_TRUE(job.Run().ok());
  EXPECT_EQ(front_end.hits_.size(), 5u);
  EXPECT_EQ(control.missed, std::vector<std::string>{"more files changed than can wait 1"});
}

}  // namespace
}  // namespace quarnel
