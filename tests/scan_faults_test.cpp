// What a scan does when the disk, a file or a folder lets it down: the file or folder is reported
// as not examined with its reason, at its place in list order, and the hits, the results and the
// log stay exactly those of the files that could be read. Portable: runs on every platform.
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/match/match_stream.h"
#include "engine/platform/platform.h"
#include "engine/scan/scan_job.h"
#include "tests/fake_front_end.h"
#include "tests/fault_platform.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::Exists;
using testing_util::FakeFrontEnd;
using testing_util::Fault;
using testing_util::FaultPlatform;
using testing_util::ReadBytes;
using testing_util::TempDir;

// A platform whose file opening runs out of memory the way a matcher's scratch space can.
class NoMemoryPlatform : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  Status OpenForRead(const Text& path, bool known_regular,
                     std::unique_ptr<ReadableFile>* file) override {
    if (path == victim) throw std::bad_alloc();
    return PlatformWrapper::OpenForRead(path, known_regular, file);
  }
  Text victim;
};

// Each folder holds one file and at most one subfolder, so the list order is fixed: a, c, e.
// a.php is large, with its signature in its second half, across read-chunk boundaries.
struct Tree {
  TempDir tmp;
  Tree() {
    std::string big(300 * 1024, 'x');
    big.replace(200 * 1024, 5, "eval(");
    tmp.Write("w/a.php", big);
    tmp.Write("w/s/c.php", "<?php eval($_POST[1]);");
    tmp.Write("w/s/t/e.php", "<?php eval($_GET[1]);");
  }
  std::string Path(const std::string& relative) const { return tmp.Join("w/" + relative); }
};

struct FaultCase {
  const char* name;
  const char* target;  // below w/; "" for the log
  Fault fault;
  // "hit:R" and "skip:R: reason" ("skip:folder R: reason") with R below w/, in order.
  std::vector<std::string> timeline;
  // The scan keeps to the scanned folder's file system (-x).
  bool one_file_system = false;
};

const FaultCase kFaultCases[] = {
    {"file open denied",
     "a.php",
     Fault::kOpenDenied,
     {"skip:a.php: permission denied", "hit:s/c.php", "hit:s/t/e.php"}},
    {"file gone since the listing",
     "s/c.php",
     Fault::kVanished,
     {"hit:a.php", "skip:s/c.php: no such file or folder", "hit:s/t/e.php"}},
    {"read fails before the signature",
     "a.php",
     Fault::kReadErrorMidway,
     {"skip:a.php: input/output error", "hit:s/c.php", "hit:s/t/e.php"}},
    {"reads come a few bytes at a time",
     "a.php",
     Fault::kShortReads,
     {"hit:a.php", "hit:s/c.php", "hit:s/t/e.php"}},
    {"folder cannot be read",
     "s",
     Fault::kFolderUnreadable,
     {"hit:a.php", "skip:folder s: permission denied"}},
    {"folder search fails part-way",
     "s/t",
     Fault::kFolderFailsMidway,
     {"hit:a.php", "hit:s/c.php", "hit:s/t/e.php", "skip:folder s/t: input/output error"}},
    {"log disk full", "", Fault::kNoSpace, {"hit:a.php", "hit:s/c.php", "hit:s/t/e.php"}},
    {"folder on another file system, kept to one",
     "s",
     Fault::kOtherDevice,
     {"hit:a.php", "skip:folder s: other file system"},
     true},
    {"folder on another file system, all walked",
     "s/t",
     Fault::kOtherDevice,
     {"hit:a.php", "hit:s/c.php", "hit:s/t/e.php"}},
};

TEST(ScanFaults, EachFaultIsReportedInItsPlaceAndChangesNothingElse) {
  Tree tree;
  for (const FaultCase& c : kFaultCases) {
    for (unsigned threads : {1u, 4u}) {
      const std::string log = tree.tmp.Join("list_log.txt");
      FaultPlatform platform(Platform::Default());
      const std::string target = *c.target ? tree.Path(c.target) : log;
      platform.Inject(target, c.fault);
      FakeFrontEnd ui("eval(");
      ScanSettings settings{log, threads};
      settings.one_file_system = c.one_file_system;
      ScanJob job(platform, tree.Path(""), ui, settings);
      job.Run();
      const std::string context = std::string(c.name) + ", " + std::to_string(threads) + " threads";

      std::vector<std::string> want;
      Text want_results;
      for (const std::string& event : c.timeline) {
        const bool hit = event.rfind("hit:", 0) == 0;
        const bool folder = event.rfind("skip:folder ", 0) == 0;
        const size_t path_at = hit ? 4 : folder ? 12 : 5;
        const size_t path_end = hit ? event.size() : event.find(": ", path_at);
        const std::string path = tree.Path(event.substr(path_at, path_end - path_at));
        want.push_back(event.substr(0, path_at) + path + event.substr(path_end));
        if (hit) want_results += "\r\n" + path;
      }
      EXPECT_EQ(ui.timeline_, want) << context;
      EXPECT_EQ(ui.results_, want_results) << context;
      EXPECT_EQ(job.stats().hits + job.stats().not_examined, c.timeline.size()) << context;
      if (c.fault == Fault::kNoSpace) {
        // Every record was refused whole, and said so with the reason.
        EXPECT_FALSE(Exists(log)) << context;
        EXPECT_EQ(ui.log_failures_, std::vector<std::string>(3, log + ": no space left on device"))
            << context;
      } else {
        EXPECT_EQ(ReadBytes(log), want_results) << context;
        EXPECT_TRUE(ui.log_failures_.empty()) << context;
      }
      // The scan still ends as it always does.
      EXPECT_EQ(ui.events_.size(), 1u) << context;
      EXPECT_GT(platform.faults_fired(), 0) << context;
      std::remove(log.c_str());
    }
  }
}

// A file larger than the limit is reported so and never read: a read fault in it never strikes.
// The limit is inclusive, and a file given by name is held to it too.
TEST(ScanFaults, FileLargerThanTheLimitIsNotRead) {
  Tree tree;
  FaultPlatform platform(Platform::Default());
  platform.Inject(tree.Path("a.php"), Fault::kReadErrorMidway);
  const uint64_t at_limit = std::string("<?php eval($_POST[1]);").size();
  for (const bool named : {false, true}) {
    FakeFrontEnd ui("eval(");
    ScanSettings settings{"", 2};
    settings.max_file_size = at_limit;
    if (named) settings.files = {tree.Path("a.php"), tree.Path("s/c.php")};
    ScanJob job(platform, tree.Path(""), ui, settings);
    job.Run();
    std::vector<std::string> want = {
        "skip:" + tree.Path("a.php") + ": larger than " + std::to_string(at_limit),
        "hit:" + tree.Path("s/c.php")};
    if (!named) want.push_back("hit:" + tree.Path("s/t/e.php"));
    EXPECT_EQ(ui.timeline_, want) << named;
    EXPECT_EQ(job.stats().not_examined, 1u) << named;
  }
  EXPECT_EQ(platform.faults_fired(), 0);
}

// An allocation failure while a file is examined, on a worker or on the job's thread, makes that
// file not examined; it never ends the program.
TEST(ScanFaults, OutOfMemoryInAFileIsThatFilesReport) {
  Tree tree;
  for (unsigned threads : {1u, 4u}) {
    NoMemoryPlatform platform(Platform::Default());
    platform.victim = tree.Path("s/c.php");
    FakeFrontEnd ui("eval(");
    ScanJob job(platform, tree.Path(""), ui, ScanSettings{"", threads});
    job.Run();
    EXPECT_EQ(ui.timeline_,
              (std::vector<std::string>{"hit:" + tree.Path("a.php"),
                                        "skip:" + tree.Path("s/c.php") + ": out of memory",
                                        "hit:" + tree.Path("s/t/e.php")}))
        << threads << " threads";
  }
}

// A file is read in the matcher's chunks: a signature that straddles a chunk's end is found, also
// when the reads deliver a few bytes at a time, and a signature that only seems to begin at the
// boundary (it follows an odd run of 0x80-0xFF bytes) is not.
TEST(ScanJob, SignatureAcrossTheReadChunkBoundary) {
  // The scan's own chunk size, so that these cases stay on the seam if it changes.
  constexpr size_t kChunk = MatchStream::kDefaultChunkSize;
  struct Case {
    const char* name;
    std::string bytes;
    bool hit;
  };
  const Case cases[] = {
      {"straddles the boundary", std::string(kChunk - 2, 'x') + "eval(" + "yyy", true},
      {"ends at the boundary", std::string(kChunk - 5, 'x') + "eval(", true},
      {"starts at the boundary", std::string(kChunk, 'x') + "eval(", true},
      {"odd high run up to the boundary", std::string(kChunk - 1, 'x') + "\xB0" + "eval(", false},
      {"even high run up to the boundary", std::string(kChunk - 2, 'x') + "\xB0\xB0" + "eval(",
       true},
      {"zero byte just before it", std::string(kChunk - 1, 'x') + '\0' + "eval(", false},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    const std::string path = tmp.Write("f.php", c.bytes);
    for (bool short_reads : {false, true}) {
      FaultPlatform platform(Platform::Default());
      if (short_reads) platform.Inject(path, Fault::kShortReads);
      FakeFrontEnd ui("eval(");
      ScanJob job(platform, tmp.path(), ui, ScanSettings{});
      EXPECT_EQ(job.TEST_FileHasSignature(path), c.hit)
          << c.name << (short_reads ? ", short reads" : "");
    }
  }
}

}  // namespace
}  // namespace quarnel
