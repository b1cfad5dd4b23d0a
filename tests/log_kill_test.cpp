// The hit log survives a scan killed at any moment: whatever was written is whole records, each
// "\r\n" and the path of a file that is a hit, however many scans write at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/text.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::ReadBytes;
using testing_util::TempDir;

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
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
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

}  // namespace
}  // namespace quarnel
