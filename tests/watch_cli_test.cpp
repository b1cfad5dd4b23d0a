// quarnel-scan --watch as a process: signals, a queue that overflows, the log at the end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/text.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::ReadBytes;
using testing_util::TempDir;
using testing_util::WriteBytes;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One quarnel-scan run in the background, its output in files.
class Scanner {
 public:
  // wrapper: a command that runs the scanner (with its arguments after its own).
  Scanner(const TempDir& tmp, const std::vector<std::string>& args, const std::string& method,
          const std::vector<std::string>& wrapper = {})
      : out_(tmp.Join("out.txt")), err_(tmp.Join("err.txt")) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (!std::freopen(out_.c_str(), "w", stdout) || !std::freopen(err_.c_str(), "w", stderr)) {
      ::_exit(126);
    }
    ::setenv("QUARNEL_WATCH_METHOD", method.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& arg : wrapper) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(const_cast<char*>(QUARNEL_SCAN_BINARY));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ~Scanner() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string out() const { return ReadBytes(out_); }
  std::string err() const { return ReadBytes(err_); }
  void Signal(int signal) const { ::kill(pid_, signal); }

  // Waits until done() or a minute has passed (a loaded machine is slow, a hang is not).
  static bool Await(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  bool AwaitError(const std::string& text) const {
    return Await([&] { return err().find(text) != std::string::npos; });
  }
  // The exit status once ended; -1 when it did not end within a minute.
  int AwaitExit() {
    int status = 0;
    if (!Await([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

class WatchCliTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Skips where the method cannot be had (fanotify needs root).
  void SetUp() override {
    const std::string method = GetParam();
    if (method == "fanotify" && ::geteuid() != 0) GTEST_SKIP() << "fanotify needs root";
  }
  TempDir tmp_;
};

// Changes pile up while the watch is stopped until the OS's queue overflows: that is said, and
// every file is examined all the same, each hit told once, printed and in the log.
TEST_P(WatchCliTest, OverflowIsSaidAndEveryHitToldOnce) {
  const std::string tree = tmp_.MakeFolder("tree");
  // Watched before the stop, so that inotify queues what is written in them.
  for (int i = 0; i < 50; ++i) tmp_.MakeFolder("tree/d" + std::to_string(i));
  const std::string log = tmp_.Join("log.txt");
  Scanner scanner(tmp_, {"--watch", "-q", "-e", "EVIL", "--log", log, tree}, GetParam());
  ASSERT_TRUE(scanner.AwaitError("quarnel-scan: watching 1 folder (" + GetParam() + ")"))
      << scanner.err();
  scanner.Signal(SIGSTOP);
  std::set<std::string> hits;
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "tree/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".php";
    const bool evil = i % 100 == 0;
    const std::string path = tmp_.Write(name, evil ? "<?php EVIL" : "<?php echo 1;");
    if (evil) hits.insert(path);
  }
  scanner.Signal(SIGCONT);
  EXPECT_TRUE(scanner.AwaitError("queue overflowed")) << scanner.err();
  EXPECT_TRUE(Scanner::Await([&] { return Lines(scanner.out()).size() >= hits.size(); }));
  scanner.Signal(SIGTERM);
  EXPECT_EQ(scanner.AwaitExit(), 0) << scanner.err();
  const std::vector<std::string> told = Lines(scanner.out());
  EXPECT_EQ(told.size(), hits.size());
  EXPECT_EQ(std::set<std::string>(told.begin(), told.end()), hits);
  std::string records;
  for (const std::string& path : told) records += "\r\n" + path;
  EXPECT_EQ(ReadBytes(log), records);
}

// The first scan finds what is there; SIGHUP reads the signatures again without losing a change;
// SIGTERM ends the watch with status 0 and the summary.
TEST_P(WatchCliTest, InitialScanReloadAndEnd) {
  const std::string sigs = tmp_.Write("sigs.txt", "AAA\n");
  const std::string before = tmp_.Write("tree/before.php", "AAA");
  const std::string tree = tmp_.Join("tree");
  const std::string log = tmp_.Join("log.txt");
  Scanner scanner(tmp_, {"--watch", "--initial-scan", "-f", sigs, "--log", log, tree}, GetParam());
  ASSERT_TRUE(scanner.AwaitError("watching 1 folder")) << scanner.err();
  const auto told = [&](const std::string& path) {
    return Scanner::Await([&] { return scanner.out().find(path + "\n") != std::string::npos; });
  };
  EXPECT_TRUE(told(before));
  const std::string not_yet = tmp_.Write("tree/b1.php", "BBB");
  EXPECT_TRUE(told(tmp_.Write("tree/a1.php", "AAA")));  // b1 was examined before it
  WriteBytes(sigs, "BBB\n");
  scanner.Signal(SIGHUP);
  EXPECT_TRUE(scanner.AwaitError("read again")) << scanner.err();
  const std::string now = tmp_.Write("tree/b2.php", "BBB");
  EXPECT_TRUE(told(now));
  scanner.Signal(SIGTERM);
  EXPECT_EQ(scanner.AwaitExit(), 0) << scanner.err();
  EXPECT_EQ(Lines(scanner.out()),
            (std::vector<std::string>{before, tmp_.Join("tree/a1.php"), now}));
  EXPECT_EQ(ReadBytes(log), "\r\n" + before + "\r\n" + tmp_.Join("tree/a1.php") + "\r\n" + now);
  EXPECT_NE(scanner.err().find("3 hits"), std::string::npos) << scanner.err();
  (void)not_yet;
}

INSTANTIATE_TEST_SUITE_P(Methods, WatchCliTest, ::testing::Values("inotify", "fanotify"),
                         [](const auto& method) { return method.param; });

// Past inotify's limit of watches, the folders that could not be watched are said and scanned
// (again every minute): nothing in them goes unexamined. The limit is lowered in a user namespace
// of the test's own, where it is the test's to set.
TEST(WatchCli, FoldersPastTheWatchLimitAreScanned) {
  TempDir tmp;
  for (int i = 0; i < 10; ++i) tmp.Write("tree/d" + std::to_string(i) + "/x.php", "EVIL");
  const std::string script = "echo 5 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"";
  Scanner probe(tmp, {}, "inotify",
                {"unshare", "--user", "--map-root-user", "sh", "-c",
                 "echo 5 > /proc/sys/user/max_inotify_watches"});
  if (probe.AwaitExit() != 0) GTEST_SKIP() << "no user namespace here: " << probe.err();
  Scanner scanner(tmp, {"--watch", "--no-log", "-q", "-e", "EVIL", tmp.Join("tree")}, "inotify",
                  {"unshare", "--user", "--map-root-user", "sh", "-c", script});
  ASSERT_TRUE(scanner.AwaitError("watch limit")) << scanner.err();
  // The top folder and four below it took the five watches; the other six are scanned.
  EXPECT_TRUE(Scanner::Await([&] { return Lines(scanner.out()).size() >= 6; }));
  EXPECT_NE(scanner.err().find("scanning 6 folders again"), std::string::npos) << scanner.err();
  scanner.Signal(SIGTERM);
  EXPECT_EQ(scanner.AwaitExit(), 0);
  EXPECT_EQ(Lines(scanner.out()).size(), 6u);
}

// Output that lands in the watched folder holds what it matched, which would be a hit, which
// would change it again: it is never examined, nor the log beside it.
TEST(WatchCli, OwnOutputInTheWatchedFolderIsNotExamined) {
  TempDir tmp;
  // Named so that the log's records hold the signature too.
  Scanner scanner(
      tmp, {"--watch", "-q", "--explain", "-e", "EVIL", "--log", tmp.Join("log.txt"), tmp.path()},
      "inotify");
  ASSERT_TRUE(scanner.AwaitError("watching")) << scanner.err();
  tmp.Write("EVIL-a.php", "EVIL");
  EXPECT_TRUE(Scanner::Await([&] { return Lines(scanner.out()).size() == 1; }));
  tmp.Write("EVIL-b.php", "EVIL");
  EXPECT_TRUE(Scanner::Await([&] { return Lines(scanner.out()).size() >= 2; }));
  scanner.Signal(SIGTERM);
  EXPECT_EQ(scanner.AwaitExit(), 0);
  const std::vector<std::string> told = Lines(scanner.out());
  ASSERT_EQ(told.size(), 2u) << scanner.out();
  EXPECT_EQ(told[0].rfind(tmp.Join("EVIL-a.php:1:0: "), 0), 0u) << told[0];
  EXPECT_EQ(told[1].rfind(tmp.Join("EVIL-b.php:1:0: "), 0), 0u) << told[1];
}

TEST(WatchCli, MisusesAreRefusedBeforeAnythingIsWatched) {
  TempDir tmp;
  const std::string file = tmp.Write("f.php", "x");
  const std::string folder = tmp.MakeFolder("d");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{
           {{"--watch", "-e", "x", file}, "not a folder: --watch watches folders"},
           {{"--watch", "-e", "x", "--baseline", file, folder}, "--watch cannot be used with"},
           {{"--watch", "-e", "x", "--files-from", file}, "--watch cannot be used with"},
           {{"--initial-scan", "-e", "x", folder}, "--initial-scan needs --watch"},
       }) {
    Scanner scanner(tmp, c.args, "inotify");
    EXPECT_EQ(scanner.AwaitExit(), 2) << c.args[0];
    EXPECT_NE(scanner.err().find(c.says), std::string::npos) << scanner.err();
  }
}

}  // namespace
}  // namespace quarnel
