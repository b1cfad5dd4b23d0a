// The hit log survives a scan killed at any moment: whatever was written is whole records, each
// "\r\n" and the path of a file that is a hit, however many scans write at once.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/text.h"
#include "engine/platform/platform.h"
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

// Runs quarnel-scan with args; returns the wait status.
int RunScanner(std::initializer_list<std::string> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) {
      ::_exit(3);
    }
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

// A writer killed in the middle of an append, at a chosen byte: a child appends through the
// platform layer, as a scan does, under a file size limit that cuts its writes there, and
// SIGXFSZ ends it at its next write. (quarnel-scan ignores SIGXFSZ: a limit is a write error to
// it.) Returns the wait status.
int AppendKilledAt(rlim_t file_size_limit, const std::function<void(Platform&)>& append) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    const struct rlimit limit = {file_size_limit, file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    append(Platform::Default());
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool KilledByFileSizeLimit(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// A batch cut off part-way through a record, as kill -9 cuts a write between pages, is completed
// by the next scan that touches the log, even one that finds nothing; whatever byte it was cut
// at, and whichever name, the log's own or a link leading to it, either of them used.
TEST(LogIntegrity, BatchCutPartWayIsCompletedByTheNextScan) {
  TempDir tmp;
  tmp.MakeFolder("empty");
  tmp.MakeFolder("links");
  const std::string log = tmp.Join("list_log.txt");
  ASSERT_EQ(::symlink("list_log.txt", tmp.Join("link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("../link.txt", tmp.Join("links/chain.txt").c_str()), 0);
  // Six records of a scan's batch, of lengths that a cut one could not pass for another.
  std::string batch;
  std::vector<size_t> ends;
  for (int i = 0; i < 6; ++i) {
    batch +=
        "\r\n" + tmp.Join("w/" + std::string(20 + 13 * i, static_cast<char>('a' + i)) + ".php");
    ends.push_back(batch.size());
  }
  struct Case {
    const char* writer;  // the name the killed writer appended by
    const char* next;    // the name the next scan is given
    size_t cut;          // the bytes of the batch that reached the log
  } cases[] = {
      {"list_log.txt", "list_log.txt", 1},    {"list_log.txt", "list_log.txt", 2},
      {"list_log.txt", "list_log.txt", 3},    {"list_log.txt", "list_log.txt", 40},
      {"list_log.txt", "list_log.txt", 150},  {"link.txt", "list_log.txt", 40},
      {"list_log.txt", "link.txt", 150},      {"links/chain.txt", "list_log.txt", 3},
      {"list_log.txt", "links/chain.txt", 1},
  };
  const char* const journals[] = {"list_log.txt-journal", "link.txt-journal",
                                  "links/chain.txt-journal"};
  for (const Case& c : cases) {
    const std::string context =
        std::string(c.writer) + " then " + c.next + ", cut at " + std::to_string(c.cut);
    // Earlier records, more than the batch's journal: the limit leaves the journal whole.
    ASSERT_TRUE(WriteBytes(log, batch + batch));
    for (const char* name : journals) ::unlink(tmp.Join(name).c_str());  // a failed case's
    const size_t before = 2 * batch.size();
    const int killed = AppendKilledAt(before + c.cut, [&](Platform& platform) {
      (void)platform.AppendRecords(tmp.Join(c.writer), batch, ends, nullptr);
    });
    ASSERT_TRUE(KilledByFileSizeLimit(killed)) << context;
    ASSERT_EQ(ReadBytes(log).size(), before + c.cut) << context;
    EXPECT_EQ(RunScanner({"-q", "--log", tmp.Join(c.next), "-e", "MARK", tmp.Join("empty")}), 0)
        << context;
    EXPECT_EQ(ReadBytes(log), batch + batch + batch) << context;
    for (const char* name : journals) {
      EXPECT_FALSE(testing_util::Exists(tmp.Join(name))) << context << ": " << name;
    }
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
  const std::string new_lines = tmp.Join("new.sha256");
  // The list of the old files, and apart the lines that the new ones would add.
  const auto save = [&](const std::string& saved, const char* folder) {
    return WriteBytes(saved, "") && RunScanner({"-q", "-j", "1", "--no-log", "--save-known-good",
                                                saved, "-e", "MARK", tmp.Join(folder)}) == 256;
  };
  ASSERT_TRUE(save(list, "w/old"));
  ASSERT_TRUE(save(new_lines, "w/new"));
  const size_t before = ReadBytes(list).size();
  const std::string line = ReadBytes(new_lines).substr(0, ReadBytes(new_lines).find('\n') + 1);
  ASSERT_GT(line.size(), 30u);
  // The line of one new file is added, cut short.
  const int killed = AppendKilledAt(before + 30, [&](Platform& platform) {
    uint64_t seen = 0;
    bool appended = false;
    (void)platform.AppendRecordUnless(
        list, line, &seen, [](std::string_view) { return false; }, &appended);
  });
  ASSERT_TRUE(KilledByFileSizeLimit(killed)) << killed;
  ASSERT_EQ(ReadBytes(list).size(), before + 30);
  // The cut line is whole again when the list is read: only the file whose line was never
  // written is left to report.
  EXPECT_EQ(RunScanner({"-q", "--no-log", "--known-good", list, "-e", "MARK", tmp.Join("w")}), 256);
  EXPECT_EQ(ReadBytes(list).size(), before + line.size());
}

}  // namespace
}  // namespace quarnel
