// Examining on several threads must not show: results, log and signature reads come out as from
// the plain one-file-at-a-time scan.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "engine/match/signatures.h"
#include "engine/platform/platform.h"
#include "engine/reference/reference.h"
#include "engine/scan/scan_job.h"
#include "engine/walk/enumerator.h"
#include "tests/fake_front_end.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::Exists;
using testing_util::FakeFrontEnd;
using testing_util::ReadBytes;
using testing_util::TempDir;

struct Outcome {
  Text results;
  std::string log;
};

Outcome Scan(const TempDir& tmp, const Text& signatures, unsigned threads, const std::string& log) {
  FakeFrontEnd ui(signatures);
  ScanJob job(Platform::Default(), tmp.Join("w"), ui, ScanSettings{log, threads});
  job.Run();
  return Outcome{ui.results_, Exists(log) ? ReadBytes(log) : ""};
}

// The plain scan's hits as the results box would show them.
Text PlainResults(const TempDir& tmp, const Text& signatures) {
  Text results;
  for (const Text& path : PlainScan(Platform::Default(), tmp.Join("w"), signatures)) {
    results += "\r\n" + path;
  }
  return results;
}

// Many files, a third of them hits, some only after a lone 0x80-0xFF byte (no hit) or behind a
// zero byte (no hit), in nested folders: every thread count gives the plain scan's bytes.
TEST(ParallelScan, ManyHitsComeOutInListOrder) {
  TempDir tmp;
  for (int i = 0; i < 600; ++i) {
    std::string body(static_cast<size_t>(50 + (i * 37) % 3000), 'x');
    if (i % 3 == 0) body.insert(body.size() / 2, "eval(");
    if (i % 7 == 0)
      body.insert(0,
                  "\xB0"
                  "eval(");
    if (i % 11 == 0) body.insert(0, std::string("\0eval(", 6));
    tmp.Write("w/d" + std::to_string(i % 9) + "/s" + std::to_string(i % 4) + "/f" +
                  std::to_string(i) + ".php",
              body);
  }
  const Text plain = PlainResults(tmp, "eval(");
  ASSERT_GT(plain.size(), 100u * 20u);
  for (unsigned threads : {1u, 2u, 8u}) {
    const std::string log = tmp.Join("log" + std::to_string(threads) + ".txt");
    const Outcome got = Scan(tmp, "eval(", threads, log);
    EXPECT_EQ(got.results, plain) << threads << " threads";
    EXPECT_EQ(got.log, plain) << threads << " threads";
  }
}

// Each hit's details, found on whichever thread examined it, are those of the plain rules: the
// first line in list order that the text holds, at its first character start.
TEST(ParallelScan, HitDetailsAreThePlainOnes) {
  TempDir tmp;
  const TextList lines = {"zz-never", "MARK", "eval("};
  for (int i = 0; i < 120; ++i) {
    std::string body = std::string(static_cast<size_t>(i * 13 % 500), 'x') + "\n";
    if (i % 2 == 0)
      body +=
          "\xB0"
          "eval(\n" +
          body + "eval(";
    if (i % 3 == 0) body += "MARK";
    tmp.Write("w/d" + std::to_string(i % 5) + "/f" + std::to_string(i), body);
  }
  TextList files;
  EnumerateFiles(Platform::Default(), tmp.Join("w"), "*.*", &files);
  std::vector<std::string> want;
  for (const Text& path : files) {
    const Text text = BytesToText(ReadBytes(path));
    for (size_t k = 0; k < lines.size(); ++k) {
      const int64_t at = FindInText(text, lines[k]);
      if (at == -1) continue;
      const auto newlines = std::count(text.begin(), text.begin() + (at - 1), '\n');
      want.push_back(path + " " + std::to_string(k) + " " + std::to_string(at - 1) + " " +
                     std::to_string(newlines + 1));
      break;
    }
  }
  ASSERT_GT(want.size(), 60u);
  for (unsigned threads : {1u, 4u}) {
    FakeFrontEnd ui(JoinSignatureLines(lines));
    ui.want_details_ = true;
    ScanJob job(Platform::Default(), tmp.Join("w"), ui, ScanSettings{"", threads});
    job.Run();
    EXPECT_EQ(ui.hits_, want) << threads << " threads";
  }
}

// The log lies in the scanned tree after the hits whose records make it a hit: it may only be
// examined once those records are in it.
TEST(ParallelScan, HitLogInTheTreeWaitsForEarlierHits) {
  TempDir tmp;
  for (int i = 0; i < 200; ++i) tmp.Write("w/MARK" + std::to_string(i) + ".php", "MARK");
  const std::string log = tmp.Write("w/sub/list_log.txt", "");
  const Outcome got = Scan(tmp, "MARK", 4, log);
  EXPECT_NE(got.results.find("\r\n" + log), std::string::npos);
  EXPECT_EQ(got.results, got.log);
  tmp.Write("w/sub/list_log.txt", "");
  EXPECT_EQ(Scan(tmp, "MARK", 1, log).results, got.results);
}

// Shuts readers of the log out while a record is being appended to it, as Windows does, and
// makes a worker's open of the log meet the scan's first append. Made on the thread that runs
// the job, whose own opens never wait: it is the one that appends.
class LogSharedLikeWindows final : public PlatformWrapper {
 public:
  LogSharedLikeWindows(Platform& target, Text log)
      : PlatformWrapper(target), log_(std::move(log)) {}

  Status OpenForRead(const Text& path, bool known_regular,
                     std::unique_ptr<ReadableFile>* file) override {
    if (path == log_ && std::this_thread::get_id() != job_thread_) {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait_for(hold, std::chrono::seconds(10), [this] { return appending_ || refused_; });
      if (appending_) {
        refused_ = true;
        changed_.notify_all();
        return Status(Status::Code::kPermissionDenied, 0, "held by a writer");
      }
    }
    return PlatformWrapper::OpenForRead(path, known_regular, file);
  }

  Status AppendRecords(const Text& path, std::string_view bytes,
                       const std::vector<size_t>& record_ends, AppendNote* note) override {
    if (path != log_ || bytes.empty()) {
      return PlatformWrapper::AppendRecords(path, bytes, record_ends, note);
    }
    std::unique_lock<std::mutex> hold(mutex_);
    appending_ = true;
    changed_.notify_all();
    // The first append waits for a worker's open, which then meets it.
    if (!appended_) changed_.wait_for(hold, std::chrono::seconds(10), [this] { return refused_; });
    appended_ = true;
    const Status status = PlatformWrapper::AppendRecords(path, bytes, record_ends, note);
    appending_ = false;
    return status;
  }

  bool refused() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return refused_;
  }

 private:
  const Text log_;
  const std::thread::id job_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool appending_ = false;
  bool appended_ = false;
  bool refused_ = false;
};

// A worker refused the log because the scan was appending to it: the log is read again once the
// records are in, and is the hit it would be in a one-file-at-a-time scan.
TEST(ParallelScan, HitLogRefusedWhileAppendedIsReadAgain) {
  TempDir tmp;
  for (int i = 0; i < 50; ++i) tmp.Write("w/MARK" + std::to_string(i) + ".php", "MARK");
  const std::string log = tmp.Write("w/sub/list_log.txt", "");
  LogSharedLikeWindows platform(Platform::Default(), log);
  FakeFrontEnd ui("MARK");
  ScanJob job(platform, tmp.Join("w"), ui, ScanSettings{log, 4});
  job.Run();
  EXPECT_NE(ui.results_.find("\r\n" + log), std::string::npos);
  EXPECT_EQ(ui.results_, ReadBytes(log));
  EXPECT_TRUE(ui.not_examined_.empty());
  // A machine slow to start the workers may leave the log to the job itself.
  if (!platform.refused()) GTEST_SKIP() << "no worker opened the log";
}

// The text is read again only when the revision moved; when it moves every call, once per file,
// and a change applies from the file whose read saw it, however far the workers ran ahead.
TEST(ParallelScan, SignatureReadsFollowTheRevision) {
  TempDir tmp;
  for (int i = 0; i < 300; ++i) tmp.Write("w/f" + std::to_string(i), "new-signature");
  {
    FakeFrontEnd ui("new-signature");
    ui.fixed_revision_ = true;
    ScanJob job(Platform::Default(), tmp.Join("w"), ui, ScanSettings{"", 4});
    job.Run();
    EXPECT_EQ(ui.reads_, 1);
    EXPECT_EQ(job.stats().hits, 300u);
  }
  for (unsigned threads : {1u, 4u}) {
    FakeFrontEnd ui("old-signature");
    ui.on_read_ = [](FakeFrontEnd* self) {
      if (self->reads_ == 201) self->signatures_ = "new-signature";
    };
    ScanJob job(Platform::Default(), tmp.Join("w"), ui, ScanSettings{"", threads});
    job.Run();
    EXPECT_EQ(ui.reads_, 300) << threads << " threads";
    EXPECT_EQ(job.stats().hits, 100u) << threads << " threads";
    // The hits are the last 100 files of the list.
    TextList files;
    EnumerateFiles(Platform::Default(), tmp.Join("w"), "*.*", &files);
    Text want;
    for (size_t i = 200; i < files.size(); ++i) want += "\r\n" + files[i];
    EXPECT_EQ(ui.results_, want) << threads << " threads";
  }
}

// The thorough search counts a line at every byte offset, zero bytes included: it finds what the
// exact rules hide (a line behind a zero byte, or after a three-byte UTF-8 character) and says
// which hits only it found; the exact rules stay the default.
TEST(ParallelScan, ThoroughFindsWhatTheExactRulesHide) {
  TempDir tmp;
  tmp.Write("w/plain.php", "<?php eval($_POST[1]);");
  tmp.Write("w/after_zero.php", std::string("GIF89a\0<?php eval($_POST[1]);", 29));
  tmp.Write("w/after_char.php",
            "<?php \xE4\xBD\xA0"
            "eval($_POST[1]);");
  tmp.Write("w/clean.php", std::string("ev\0al(", 7));
  for (unsigned threads : {1u, 4u}) {
    for (bool thorough : {false, true}) {
      FakeFrontEnd ui("eval(");
      ui.want_details_ = true;
      ScanSettings settings{"", threads};
      settings.thorough = thorough;
      ScanJob job(Platform::Default(), tmp.Join("w"), ui, settings);
      job.Run();
      const std::string context = std::to_string(threads) + (thorough ? " thorough" : " exact");
      EXPECT_EQ(job.stats().hits, thorough ? 3u : 1u) << context;
      EXPECT_EQ(job.stats().only_thorough_hits, thorough ? 2u : 0u) << context;
      for (const std::string& hit : ui.hits_) {
        if (hit.find("after_zero") != std::string::npos) {
          EXPECT_EQ(hit.substr(hit.size() - 7), " 0 13 1") << context;
        }
      }
    }
  }
}

// The examination does not wait for the listing: a folder whose reading waits until the first
// file's hit is in the results would hold a scan that lists first for ever (here: until the
// wait gives up and the test fails). The results stay those of the whole tree, in order.
class HeldFolderPlatform : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  Status StartSearch(const Text& folder, std::unique_ptr<DirectorySearch>* search) override {
    if (folder.find("later") != std::string::npos) {
      std::unique_lock<std::mutex> lock(mutex_);
      released_in_time_ =
          released_.wait_for(lock, std::chrono::seconds(10), [this] { return released_flag_; });
    }
    return PlatformWrapper::StartSearch(folder, search);
  }
  void Release() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }
  bool released_in_time() {
    std::lock_guard<std::mutex> hold(mutex_);
    return released_in_time_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_flag_ = false;
  bool released_in_time_ = false;
};

class ReleasingFrontEnd : public FakeFrontEnd {
 public:
  ReleasingFrontEnd(Text signatures, HeldFolderPlatform* platform)
      : FakeFrontEnd(std::move(signatures)), platform_(platform) {}
  void OnHit(const ScanHit& hit) override {
    FakeFrontEnd::OnHit(hit);
    platform_->Release();
  }

 private:
  HeldFolderPlatform* platform_;
};

TEST(ParallelScan, ExaminationBeginsWhileTheListingGoesOn) {
  TempDir tmp;
  tmp.Write("w/first.php", "eval(");
  tmp.Write("w/later/second.php", "eval(");
  tmp.Write("w/later/deeper/third.php", "eval(");
  for (unsigned threads : {1u, 2u, 4u}) {
    HeldFolderPlatform platform(Platform::Default());
    ReleasingFrontEnd ui("eval(", &platform);
    ScanJob job(platform, tmp.Join("w"), ui, ScanSettings{"", threads});
    job.Run();
    EXPECT_TRUE(platform.released_in_time()) << threads << " threads";
    EXPECT_EQ(ui.results_, "\r\n" + tmp.Join("w/first.php") + "\r\n" +
                               tmp.Join("w/later/second.php") + "\r\n" +
                               tmp.Join("w/later/deeper/third.php"))
        << threads << " threads";
    EXPECT_EQ(job.stats().files_listed, 3u);
    EXPECT_EQ(job.stats().folders_listed, 3u);
  }
}

// Workers that wait (here: every opening waits, and the process is said to use no processor
// time) get more reads in flight when the number of threads was left to the scan and their reads
// go to the disk; exactly the threads asked for otherwise, and none more when everything comes
// from the cache: the cores are then idle because other programs hold them.
class SlowDiskPlatform : public PlatformWrapper {
 public:
  SlowDiskPlatform(Platform& target, bool reads_from_disk)
      : PlatformWrapper(target), reads_from_disk_(reads_from_disk) {}
  Status OpenForRead(const Text& path, bool known_regular,
                     std::unique_ptr<ReadableFile>* file) override {
    const int now = ++in_flight_;
    int seen = most_in_flight_.load();
    while (now > seen && !most_in_flight_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reads_from_disk_) disk_bytes_ += 1 << 20;
    --in_flight_;
    return PlatformWrapper::OpenForRead(path, known_regular, file);
  }
  double CpuSeconds() override { return 0; }
  int64_t StorageBytesRead() override { return disk_bytes_.load(); }
  int most_in_flight() const { return most_in_flight_.load(); }

 private:
  const bool reads_from_disk_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_in_flight_{0};
  std::atomic<int64_t> disk_bytes_{0};
};

TEST(ParallelScan, WorkersWaitingOnTheDiskGetMoreReadsInFlight) {
  TempDir tmp;
  for (int i = 0; i < 150; ++i)
    tmp.Write("w/d" + std::to_string(i % 3) + "/f" + std::to_string(i), "x");
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (bool reads_from_disk : {true, false}) {
    for (unsigned threads : {0u, 2u}) {
      SlowDiskPlatform platform(Platform::Default(), reads_from_disk);
      FakeFrontEnd ui("eval(");
      ScanJob job(platform, tmp.Join("w"), ui, ScanSettings{"", threads});
      job.Run();
      EXPECT_EQ(job.stats().files_examined, 150u);
      const std::string which =
          std::string(reads_from_disk ? "disk" : "cache") + ", -j " + std::to_string(threads);
      if (threads == 0 && reads_from_disk && cores > 1) {
        EXPECT_GT(platform.most_in_flight(), cores) << which;
      } else {
        EXPECT_LE(platform.most_in_flight(), threads == 0 ? cores : 2) << which;
      }
    }
  }
}

#ifndef _WIN32
// Links to folders by absolute path are made here with POSIX calls.
// A tree of folders with links between them, each link naming another folder of the tree by its
// absolute path, and one file with a signature of its own at a path without links. Going depth
// first, the first path to most folders runs through far more links than the OS resolves in one
// lookup.
struct LinkWeb {
  TempDir tmp;
  std::string shell;  // the signature file's link-free path
  LinkWeb(int folders, int links, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> paths = {tmp.MakeFolder("w")};
    for (int i = 1; i < folders; ++i) {
      const std::string parent = paths[random() % paths.size()];
      paths.push_back(parent + "/d" + std::to_string(i));
      EXPECT_EQ(::mkdir(paths.back().c_str(), 0700), 0) << paths.back();
    }
    for (int k = 0; k < links; ++k) {
      const std::string& from = paths[random() % paths.size()];
      const std::string& to = paths[random() % paths.size()];
      const std::string link = from + "/l" + std::to_string(k);
      EXPECT_EQ(::symlink(to.c_str(), link.c_str()), 0) << link;
    }
    for (size_t i = 0; i < paths.size(); i += 7) testing_util::WriteBytes(paths[i] + "/f", "x");
    shell = paths[paths.size() / 2] + "/shell.php";
    testing_util::WriteBytes(shell, "zq-unique-mark");
  }
};

// The list, its problems and the hits are the same at every thread count, and the signature
// file is found: no folder is lost to a path that runs through too many links.
TEST(ParallelScan, AWebOfAbsoluteLinksGivesOneResultAtEveryThreadCount) {
  const LinkWeb web(300, 600, 20240611);
  const auto lines_of = [](const ScanListing& listing) {
    std::vector<std::string> lines(listing.files.begin(), listing.files.end());
    for (const ListingProblem& p : listing.problems) {
      lines.push_back(std::to_string(p.files_before) + " " + p.folder + ": " + p.status.ToString());
    }
    return lines;
  };
  // Where two listings part, briefly: the whole of one is thousands of long paths.
  const auto first_difference = [](const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return std::to_string(a.size()) + " against " + std::to_string(b.size()) +
           " lines; first: " + (at.first == a.end() ? "(end)" : *at.first) + " against " +
           (at.second == b.end() ? "(end)" : *at.second);
  };
  ScanListing first;
  ListFilesForScan(Platform::Default(), web.tmp.Join("w"), &first, 1);
  std::vector<std::string> shell_paths;
  for (const Text& path : first.files) {
    if (path.size() > 10 && path.substr(path.size() - 10) == "/shell.php")
      shell_paths.push_back(path);
  }
  ASSERT_EQ(shell_paths.size(), 1u);
  // Only the walk's own verdicts: no folder is refused by the OS for the links on its path.
  for (const ListingProblem& p : first.problems) {
    EXPECT_TRUE(p.status.os_error() == 0 && (p.status.code() == Status::Code::kAlreadyScanned ||
                                             p.status.code() == Status::Code::kLinkCycle))
        << p.folder << ": " << p.status.ToString();
  }
  const std::vector<std::string> want = lines_of(first);
  for (unsigned threads : {2u, 4u, 8u}) {
    ScanListing again;
    ListFilesForScan(Platform::Default(), web.tmp.Join("w"), &again, threads);
    const std::vector<std::string> got = lines_of(again);
    EXPECT_TRUE(got == want) << threads << " threads: " << first_difference(got, want);
  }
  for (unsigned threads : {1u, 8u}) {
    FakeFrontEnd ui("zq-unique-mark");
    ScanJob job(Platform::Default(), web.tmp.Join("w"), ui, ScanSettings{"", threads});
    job.Run();
    EXPECT_EQ(ui.results_, "\r\n" + shell_paths[0]) << threads << " threads";
    EXPECT_EQ(job.stats().files_listed, first.files.size()) << threads << " threads";
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace quarnel
