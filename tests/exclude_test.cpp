// Excludes leave files and folders out of a scan's listing, by name or by the path below the
// scanned folder, and count each exclusion by pattern. Portable.
#include "engine/walk/exclude.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/platform.h"
#include "engine/reference/reference.h"
#include "engine/walk/enumerator.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::TempDir;

struct ExcludeCase {
  const char* name;
  ExcludeRules rules;
  std::vector<std::string> listed;  // below the scanned folder, '/' between parts, sorted
  std::vector<uint64_t> files, folders;
};

TEST(Exclude, NamesAndPathsLeaveOutWhatTheyMatchAndCountIt) {
  TempDir tmp;
  for (const char* file :
       {"index.php", "old.php.bak", "www/a.php", "www/a.php.bak", "www/cache/c.php",
        "www/uploads/u.php", "www/uploads/u.txt", "cache/top.php", "x/www/uploads/deep.php"}) {
    tmp.Write(file, "x");
  }
  const std::vector<std::string> all = {
      "cache/top.php",     "index.php",         "old.php.bak",
      "www/a.php",         "www/a.php.bak",     "www/cache/c.php",
      "www/uploads/u.php", "www/uploads/u.txt", "x/www/uploads/deep.php"};
  const ExcludeCase cases[] = {
      {"nothing left out", {}, all, {}, {}},
      {"file name glob, anywhere",
       {{"*.bak"}, {}},
       {"cache/top.php", "index.php", "www/a.php", "www/cache/c.php", "www/uploads/u.php",
        "www/uploads/u.txt", "x/www/uploads/deep.php"},
       {2},
       {}},
      {"folder name, anywhere, with all below it",
       {{}, {"cache"}},
       {"index.php", "old.php.bak", "www/a.php", "www/a.php.bak", "www/uploads/u.php",
        "www/uploads/u.txt", "x/www/uploads/deep.php"},
       {},
       {2}},
      {"file path glob below the top",
       {{"www/uploads/*.php"}, {}},
       {"cache/top.php", "index.php", "old.php.bak", "www/a.php", "www/a.php.bak",
        "www/cache/c.php", "www/uploads/u.txt", "x/www/uploads/deep.php"},
       {1},
       {}},
      {"folder path from the top only",
       {{}, {"/www/uploads", "nomatch"}},
       {"cache/top.php", "index.php", "old.php.bak", "www/a.php", "www/a.php.bak",
        "www/cache/c.php", "x/www/uploads/deep.php"},
       {},
       {1, 0}},
      {"first matching pattern counts",
       {{"*.php", "index.*"}, {}},
       {"old.php.bak", "www/a.php.bak", "www/uploads/u.txt"},
       {6, 0},
       {}},
  };
  for (const ExcludeCase& c : cases) {
    for (unsigned threads : {1u, 3u}) {
      ScanListing listing;
      ListFilesForScan(Platform::Default(), tmp.path(), &listing, threads, c.rules);
      std::vector<std::string> listed;
      for (const Text& path : listing.files) {
        std::string relative = path.substr(tmp.path().size() + 1);
        std::replace(relative.begin(), relative.end(), kPathSeparator, '/');
        listed.push_back(relative);
      }
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed, c.listed) << c.name;
      EXPECT_EQ(listing.excluded.files, c.files) << c.name;
      EXPECT_EQ(listing.excluded.folders, c.folders) << c.name;
      EXPECT_TRUE(listing.problems.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace quarnel
