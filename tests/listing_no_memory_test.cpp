// Memory that runs out anywhere in the listing or the scan ends the list with "out of memory" at
// its place: it never ends the program, never escapes a thread, and what was listed stays whole
// and readable. Allocation fails here for real, from the Nth on (memory that stays short) or at
// the Nth alone, for every N up to what the run takes.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/platform.h"
#include "engine/scan/scan_job.h"
#include "engine/walk/enumerator.h"
#include "tests/failing_allocations.h"
#include "tests/fake_front_end.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::AllocationsSoFar;
using testing_util::FailingAllocations;
using testing_util::FakeFrontEnd;
using testing_util::TempDir;

// Folders with files, nested, and a link to one of them: every kind of entry the list holds.
struct Tree {
  TempDir tmp;
  Tree() {
    for (int i = 0; i < 6; ++i) {
      const std::string folder = "w/d" + std::to_string(i);
      tmp.Write(folder + "/a" + std::to_string(i) + ".php", i % 2 ? "eval(" : "x");
      tmp.Write(folder + "/inner/b.php", "eval(");
      tmp.Write(folder + "/inner/" + std::string(40, 'n') + ".txt", "x");
    }
    tmp.Write("w/top.php", "eval(");
    EXPECT_EQ(::symlink(tmp.Join("w/d1").c_str(), tmp.Join("w/d4/to_d1").c_str()), 0);
  }
  Text folder() const { return tmp.Join("w"); }
};

std::vector<std::string> ProblemLines(ScanListingStream& stream) {
  std::vector<std::string> lines;
  for (size_t k = 0; k < stream.problems_published(); ++k) {
    const ListingProblem& p = stream.problem(k);
    lines.push_back(std::to_string(p.files_before) + " " + p.folder + ": " + p.status.ToString());
  }
  return lines;
}

// Whatever allocation fails, the list is the whole list's beginning; short of the whole, it ends
// with an out-of-memory problem after its last file.
TEST(ListingNoMemory, TheListEndsWholeWithTheReason) {
  const Tree tree;
  ScanListingStream whole(Platform::Default(), tree.folder(), 1, ExcludeRules());
  whole.Run();
  TextList want;
  for (size_t i = 0; i < whole.files().size(); ++i) want.push_back(whole.files().Path(i));
  const std::vector<std::string> want_problems = ProblemLines(whole);
  ASSERT_EQ(want_problems.size(), 1u);  // the link's folder, listed already

  for (unsigned threads : {1u, 4u}) {
    long calls = 0;
    {
      ScanListingStream counted(Platform::Default(), tree.folder(), threads, ExcludeRules());
      const long before = AllocationsSoFar();
      counted.Run();
      calls = AllocationsSoFar() - before;
    }
    for (bool once : {false, true}) {
      for (long n = 0; n <= calls + calls / 2; ++n) {
        const std::string context = std::to_string(threads) + " threads, failing " +
                                    (once ? "at " : "from ") + std::to_string(n);
        ScanListingStream stream(Platform::Default(), tree.folder(), threads, ExcludeRules());
        {
          const FailingAllocations failing(n, once);
          stream.Run();
        }
        const FileList& files = stream.files();
        ASSERT_LE(files.size(), want.size()) << context;
        for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(files.Path(i), want[i]) << context;
        const std::vector<std::string> problems = ProblemLines(stream);
        const bool ran_out =
            !problems.empty() && problems.back().find(": out of memory") != std::string::npos;
        if (!ran_out) {
          EXPECT_EQ(files.size(), want.size()) << context;
          EXPECT_EQ(problems, want_problems) << context;
        } else {
          EXPECT_EQ(problems.back().substr(0, problems.back().find(' ')),
                    std::to_string(files.size()))
              << context;
        }
      }
    }
  }
}

// A scan whose allocation fails once, on a worker, the walk or the job's thread, still ends
// normally: what it reports is the whole scan's, in order, less what the failure left
// unexamined, which is reported as out of memory.
TEST(ListingNoMemory, AScanReportsWhatItCouldNotExamine) {
  const Tree tree;
  FakeFrontEnd plain("eval(");
  ScanJob whole(Platform::Default(), tree.folder(), plain, ScanSettings{"", 4});
  whole.Run();
  ASSERT_GE(whole.stats().hits, 10u);

  long calls = 0;
  {
    FakeFrontEnd ui("eval(");
    ScanJob counted(Platform::Default(), tree.folder(), ui, ScanSettings{"", 4});
    const long before = AllocationsSoFar();
    counted.Run();
    calls = AllocationsSoFar() - before;
  }
  for (long n = 0; n <= calls; n += std::max(1L, calls / 400)) {
    FakeFrontEnd ui("eval(");
    ScanJob job(Platform::Default(), tree.folder(), ui, ScanSettings{"", 4});
    {
      const FailingAllocations failing(n, true);
      job.Run();
    }
    // The rest, in the whole scan's order.
    auto next = plain.timeline_.begin();
    for (const std::string& event : ui.timeline_) {
      if (event.find(": out of memory") != std::string::npos) continue;
      next = std::find(next, plain.timeline_.end(), event);
      ASSERT_NE(next, plain.timeline_.end()) << "failing at " << n << ": " << event;
    }
  }
}

}  // namespace
}  // namespace quarnel
