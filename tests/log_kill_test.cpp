// The hit log survives a scan killed at any moment: whatever was written is whole records, each
// "\r\n" and the path of a file that is a hit, however many scans write at once.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <random>
#include <set>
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

off_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

pid_t StartScan(const std::string& folder, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Output nowhere: only the log matters here.
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) {
      ::_exit(3);
    }
    ::execl(QUARNEL_SCAN_BINARY, QUARNEL_SCAN_BINARY, "-q", "-j", "3", "--log", log.c_str(), "-e",
            "MARK", folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(LogIntegrity, ScansKilledAtRandomMomentsLeaveOnlyWholeRecords) {
  TempDir tmp;
  std::set<std::string> hits;
  for (int i = 0; i < 3000; ++i) {
    // Paths of many lengths, so that a torn record could not pass for another.
    const std::string name = "w/d" + std::to_string(i % 17) + "/" +
                             std::string(static_cast<size_t>(1 + i % 40), 'f') + std::to_string(i) +
                             ".php";
    hits.insert(tmp.Write(name, "<?php MARK"));
  }
  const std::string log = tmp.Join("list_log.txt");
  std::mt19937 random(1234);
  for (int round = 0; round < 12; ++round) {
    // Two scans at once, so that records of one process meet the other's.
    const pid_t first = StartScan(tmp.Join("w"), log);
    const pid_t second = StartScan(tmp.Join("w"), log);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // The kills land while records are being written, however slow the machine (a sanitizer
    // build on a busy one takes long to start): first wait for this round's first record.
    const off_t before = SizeOf(log);
    for (int wait = 0; wait < 1000 && SizeOf(log) == before; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    ::kill(first, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
    ::kill(second, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ::waitpid(second, nullptr, 0);
  }
  const std::string bytes = ReadBytes(log);
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.substr(0, 2), "\r\n");
  size_t records = 0;
  for (const Text& record : SplitText(bytes.substr(2), "\r\n")) {
    EXPECT_EQ(hits.count(record), 1u) << "not a whole record: " << record;
    ++records;
  }
  EXPECT_GT(records, 0u);
}

// Runs quarnel-scan with args; a file size limit, when given, cuts the process's writes at that
// many bytes and ends it (SIGXFSZ) at its next write: a writer killed in the middle of a batch,
// at a chosen byte. Returns the wait status.
int RunScanner(std::initializer_list<std::string> args, rlim_t file_size_limit = RLIM_INFINITY) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) {
      ::_exit(3);
    }
    const struct rlimit limit = {file_size_limit, file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    std::vector<std::string> copies(args);
    std::vector<char*> argv{const_cast<char*>(QUARNEL_SCAN_BINARY)};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(QUARNEL_SCAN_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Every record of the log, or a failure naming the first that is no hit's path.
std::vector<std::string> Records(const std::string& log, const std::set<std::string>& hits) {
  const std::string bytes = ReadBytes(log);
  std::vector<std::string> records;
  if (bytes.empty()) return records;
  EXPECT_EQ(bytes.substr(0, 2), "\r\n");
  for (const Text& record : SplitText(bytes.substr(2), "\r\n")) {
    EXPECT_EQ(hits.count(record), 1u) << "not a whole record: " << record;
    records.push_back(record);
  }
  return records;
}

// A batch cut off part-way through a record, as kill -9 cuts a write between pages, is completed
// by the next scan that touches the log, even one that finds nothing; whatever byte it was cut at.
TEST(LogIntegrity, BatchCutPartWayIsCompletedByTheNextScan) {
  TempDir tmp;
  std::set<std::string> hits;
  for (int i = 0; i < 6; ++i) {
    hits.insert(tmp.Write("w/" + std::string(60, static_cast<char>('a' + i)) + ".php", "MARK"));
  }
  tmp.MakeFolder("empty");
  const std::string log = tmp.Join("list_log.txt");
  for (const size_t cut : {1u, 2u, 3u, 40u, 150u}) {
    ASSERT_TRUE(WriteBytes(log, ""));
    ASSERT_EQ(RunScanner({"-q", "-j", "1", "--log", log, "-e", "MARK", tmp.Join("w")}), 256)
        << "a first whole scan";
    const size_t before = ReadBytes(log).size();
    const int killed = RunScanner({"-q", "-j", "1", "--log", log, "-e", "MARK", tmp.Join("w")},
                                  static_cast<rlim_t>(before + cut));
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGXFSZ) << "cut at " << cut;
    ASSERT_EQ(ReadBytes(log).size(), before + cut) << "the batch was cut inside a record";
    EXPECT_EQ(RunScanner({"-q", "--log", log, "-e", "MARK", tmp.Join("empty")}), 0);
    // The cut record is whole again; the scan died before any later one.
    const size_t record = before / 6;
    EXPECT_EQ(Records(log, hits).size(), 6 + (cut + record - 1) / record) << "cut at " << cut;
    EXPECT_FALSE(testing_util::Exists(log + "-journal"));
  }
}

// A known-good list that a killed scan left with a line cut short still loads: the line is
// completed before the list is read.
TEST(LogIntegrity, KnownGoodListCutPartWayStillLoads) {
  TempDir tmp;
  for (int i = 0; i < 4; ++i) {
    tmp.Write("w/" + std::string(i < 2 ? "old" : "new") + "/f" + std::to_string(i) + ".php",
              "MARK " + std::to_string(i));
  }
  const std::string list = tmp.Join("good.sha256");
  ASSERT_TRUE(WriteBytes(list, ""));
  ASSERT_EQ(RunScanner({"-q", "-j", "1", "--no-log", "--save-known-good", list, "-e", "MARK",
                        tmp.Join("w/old")}),
            256);
  const size_t before = ReadBytes(list).size();
  ASSERT_GT(before, 0u);
  // The new files' lines are added, the first of them cut short.
  const int killed = RunScanner(
      {"-q", "-j", "1", "--no-log", "--save-known-good", list, "-e", "MARK", tmp.Join("w")},
      static_cast<rlim_t>(before + 30));
  ASSERT_TRUE(WIFSIGNALED(killed)) << killed;
  ASSERT_EQ(ReadBytes(list).size(), before + 30);
  // The cut line is whole again when the list is read: only the file whose line was never
  // written is left to report.
  EXPECT_EQ(RunScanner({"-q", "--no-log", "--known-good", list, "-e", "MARK", tmp.Join("w")}), 256);
  EXPECT_EQ(ReadBytes(list).size(), before + (before / 2));
}

}  // namespace
}  // namespace quarnel
