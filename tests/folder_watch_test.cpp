// The OS's watch on Linux, both ways: inotify, and fanotify where the process may (root).
#include "engine/platform/posix/folder_watch.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::TempDir;
using Kind = FolderChange::Kind;

class FolderWatchTest : public ::testing::TestWithParam<posix::WatchMethod> {
 protected:
  void SetUp() override {
    const Status status = posix::WatchFolders({tree_.path()}, GetParam(), &watch_);
    if (GetParam() == posix::WatchMethod::kFanotify && !status.ok()) {
      GTEST_SKIP() << "fanotify refused here: " << status.ToString();
    }
    ASSERT_TRUE(status.ok()) << status.ToString();
  }

  // Waits until a change of this kind and path, or of the other, is told; a few seconds at most.
  bool Told(Kind kind, const std::string& path, Kind other_kind = Kind::kMissed,
            const std::string& other = "") {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      for (const FolderChange& change : seen_) {
        if (change.kind == kind && change.path == path) return true;
        if (!other.empty() && change.kind == other_kind && change.path == other) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      EXPECT_TRUE(watch_->Wait(std::chrono::milliseconds(100), &seen_).ok());
    }
  }

  TempDir tree_;
  TempDir outside_;
  std::unique_ptr<FolderWatch> watch_;
  std::vector<FolderChange> seen_;
};

TEST_P(FolderWatchTest, WrittenMadeAndMovedInAreTold) {
  EXPECT_TRUE(Told(Kind::kFile, tree_.Write("a.php", "x")));
  // A new folder's files are told one by one, or the folder is told whole.
  const std::string deep = tree_.Write("new/deeper/b.php", "x");
  EXPECT_TRUE(Told(Kind::kFile, deep, Kind::kFolder, tree_.Join("new")));
  // Written after the folder was told: told as itself either way.
  EXPECT_TRUE(Told(Kind::kFile, tree_.Write("new/deeper/c.php", "x")));
  // Moved in with its content, which no write told.
  outside_.Write("moved/d.php", "x");
  ASSERT_EQ(::rename(outside_.Join("moved").c_str(), tree_.Join("moved").c_str()), 0);
  EXPECT_TRUE(Told(Kind::kFolder, tree_.Join("moved")));
  outside_.Write("e.php", "x");
  ASSERT_EQ(::rename(outside_.Join("e.php").c_str(), tree_.Join("e.php").c_str()), 0);
  EXPECT_TRUE(Told(Kind::kFile, tree_.Join("e.php")));
  // Nothing outside the watched folder, though fanotify sees the whole file system.
  // (A file written inside after it marks when its change would have come.)
  seen_.clear();
  outside_.Write("f.php", "x");
  EXPECT_TRUE(Told(Kind::kFile, tree_.Write("g.php", "x")));
  for (const FolderChange& change : seen_)
    EXPECT_EQ(change.path.find(outside_.path()), std::string::npos);
}

// A file still being written is told once it is closed, not when it is made; a file made with
// no write (a hard link) is told all the same, a moment later.
TEST_P(FolderWatchTest, MadeFileWaitsForItsWriterToClose) {
  const std::string slow = tree_.Join("slow.php");
  const auto made = std::chrono::steady_clock::now();
  FILE* writer = std::fopen(slow.c_str(), "w");
  ASSERT_NE(writer, nullptr);
  std::fputs("<?php half", writer);
  std::fflush(writer);
  EXPECT_TRUE(Told(Kind::kFile, tree_.Write("marker.php", "x")));
  // (Unless the machine took so long that the file's wait was over.)
  if (std::chrono::steady_clock::now() - made < std::chrono::milliseconds(800)) {
    for (const FolderChange& change : seen_) EXPECT_NE(change.path, slow);
  }
  std::fclose(writer);
  EXPECT_TRUE(Told(Kind::kFile, slow));
  const std::string linked = tree_.Join("linked.php");
  ASSERT_EQ(::link(outside_.Write("original.php", "x").c_str(), linked.c_str()), 0);
  EXPECT_TRUE(Told(Kind::kFile, linked));
}

TEST_P(FolderWatchTest, WakeEndsAWaitAtOnce) {
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watch_->Wake();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch_->Wait(std::chrono::seconds(60), &seen_).ok());
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(seen_.empty());
}

INSTANTIATE_TEST_SUITE_P(Methods, FolderWatchTest,
                         ::testing::Values(posix::WatchMethod::kInotify,
                                           posix::WatchMethod::kFanotify),
                         [](const auto& method) {
                           return method.param == posix::WatchMethod::kInotify ? "inotify"
                                                                               : "fanotify";
                         });

}  // namespace
}  // namespace quarnel
