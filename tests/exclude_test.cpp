// Excludes leave files and folders out of a scan's listing, by name or by the path below the
// scanned folder, and count each exclusion by pattern; their globs follow the shell's rules on
// both editions, the Windows one without case. Portable.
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

// One table for both editions: where they differ, each column says what its own does.
TEST(Glob, MatchesAsTheShellDoes) {
  struct Case {
    const char* pattern;
    const char* path;  // '/' between parts
    bool posix;
    bool windows;
  };
  const Case cases[] = {
      // '*' and '?' within one part, a leading dot no different.
      {"*.php", "a.php", true, true},
      {"*.php", ".php", true, true},
      {"*.php", "a.php.bak", false, false},
      {"*.*", "dotless", false, false},  // the listing's "*.*" rule is not a glob's
      {"*.*", "a.b", true, true},
      {"a/*", "a/b/c", false, false},  // '*' never crosses '/'
      {"a/*/c", "a/b/c", true, true},
      {"a?c", "a/c", false, false},
      {"a?c", "abc", true, true},
      // Classes, ranges, negation, POSIX names; never '/'.
      {"img.[pP]hp", "img.Php", true, true},
      {"img.[pP]hp", "img.xhp", false, false},
      {"[!a]*", "b.php", true, true},
      {"[^a]*", "a.php", false, false},
      {"[a-c]x", "bx", true, true},
      {"[]]", "]", true, true},
      {"[[:digit:]][[:alpha:]]", "1z", true, true},
      {"a[/]b", "a/b", false, false},
      // Braces give alternatives, nested ones too.
      {"{a,b}.php", "b.php", true, true},
      {"{a,b}.php", "c.php", false, false},
      {"x.{ph{p,tml},inc}", "x.phtml", true, true},
      // "**" as a whole part: any number of folders, none included.
      {"**/cache", "cache", true, true},
      {"**/cache", "a/b/cache", true, true},
      {"a/**/z.php", "a/z.php", true, true},
      {"a/**/z.php", "a/b/c/z.php", true, true},
      {"a/**", "a/b/c", true, true},
      {"a**b", "a/b", false, false},  // not a whole part: one '*'
      // Case, and what '\' is, differ by edition.
      {"*.PHP", "a.php", false, true},
      {"[A-C].php", "b.php", false, true},
      {"\\*.php", "*.php", true, true},
      {"\\*.php", "x.php", false, true},
      {"a\\b", "a/b", false, true},
  };
  for (const Case& c : cases) {
    const Glob glob(c.pattern);
    ASSERT_EQ(glob.error(), "") << c.pattern;
    EXPECT_EQ(glob.Matches(c.path), kGlobFoldsCase ? c.windows : c.posix)
        << c.pattern << " " << c.path;
  }
}

TEST(Glob, MalformedPatternsAreTold) {
  const std::pair<const char*, const char*> cases[] = {
      {"[abc", "unmatched '['"},
      {"a{b,c", "unmatched '{'"},
      {"[[:word:]]", "unknown class '[:word:]'"},
      {"/", "names nothing"},
  };
  for (const auto& [pattern, error] : cases) {
    const Glob glob(pattern);
    EXPECT_EQ(glob.error(), error) << pattern;
    EXPECT_FALSE(glob.Matches(pattern)) << pattern;
  }
  // Only where '\\' escapes: on Windows it is a separator.
  if (!kGlobFoldsCase) {
    EXPECT_EQ(Glob("a\\").error(), "a '\\' with nothing after it");
  }
}

// Nesting and expansion have limits, told by name; braces one after another are no nesting, and
// none of it may cost more than the limits allow (the deep case once exhausted the stack).
TEST(Glob, BracesHaveLimitsOfDepthAndSize) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '{') + "a" + std::string(depth, '}');
  };
  std::string in_a_row;
  for (int i = 0; i < 30000; ++i) in_a_row += "{a}";
  const std::pair<std::string, std::string> cases[] = {
      {nested(32), ""},
      {nested(33), "braces nested more than 32 deep"},
      {nested(30000), "braces nested more than 32 deep"},
      {in_a_row, ""},
      {"{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}", ""},  // 1024 alternatives
      {"{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}", "more than 1024 alternatives"},
      {std::string(40000, 'x') + "{a,b}", "expands to more than 65536 bytes"},
  };
  for (const auto& [pattern, error] : cases) {
    const Glob glob(pattern);
    EXPECT_EQ(glob.error(), error) << pattern.substr(0, 40);
  }
  EXPECT_TRUE(Glob(nested(32)).Matches("a"));
  EXPECT_TRUE(Glob(in_a_row).Matches(std::string(30000, 'a')));
}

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
      {"a trailing '/' names folders, a leading one anchors",
       {{}, {"uploads/", "/cache/"}},
       {"index.php", "old.php.bak", "www/a.php", "www/a.php.bak", "www/cache/c.php"},
       {},
       {2, 1}},
      {"'**' for any folders between, '*' within one",
       {{"**/uploads/*.php", "*/*.bak"}, {}},
       {"cache/top.php", "index.php", "old.php.bak", "www/a.php", "www/cache/c.php",
        "www/uploads/u.txt"},
       {2, 1},
       {}},
      {"--exclude's name leaves out a folder so named, with all below it",
       {{"cache", "uploads/"}, {}},
       {"index.php", "old.php.bak", "www/a.php", "www/a.php.bak"},
       {2, 2},
       {}},
      {"--exclude's path names a folder too; --exclude-dir's counts first",
       {{"/www/uploads", "www"}, {"www"}},
       {"cache/top.php", "index.php", "old.php.bak"},
       {0, 0},
       {2}},
      {"--exclude's path below the top",
       {{"/www/uploads"}, {}},
       {"cache/top.php", "index.php", "old.php.bak", "www/a.php", "www/a.php.bak",
        "www/cache/c.php", "x/www/uploads/deep.php"},
       {1},
       {}},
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

// A pattern that is a path from the file system's top leaves out that path in the walk of any
// folder it lies below, as the path below that folder; in the walk of another, nothing. A leading
// '/' before a name that is no folder at the top still anchors at the walked folder.
TEST(Exclude, PathsFromTheTopMatchBelowTheFolderTheyLieIn) {
  TempDir tmp;
  for (const char* file : {"www/a.php", "www/cache/c.php", "www/up/cache/d.php", "other/o.php"}) {
    tmp.Write(file, "x");
  }
  const std::string other = tmp.Join("other");
  ExcludeRules rules({tmp.Join("www/*/cache/*.php"), "/cache"}, {other + "/", tmp.Join("gone")});
  rules.FindPathsFromTop(Platform::Default());
  ASSERT_EQ(rules.PathsFromTop().size(), 3u);  // "/cache" anchors: no such folder at the top
  EXPECT_EQ(rules.PathsFromTop()[0].list, ExcludedBy::kFiles);
  EXPECT_EQ(rules.PathsFromTop()[0].index, 0u);
  EXPECT_TRUE(rules.LiesBelow(Platform::Default(), {ExcludedBy::kFolders, 0}, tmp.path()));
  EXPECT_FALSE(rules.LiesBelow(Platform::Default(), {ExcludedBy::kFolders, 0}, other));  // itself
  EXPECT_FALSE(rules.LiesBelow(Platform::Default(), {ExcludedBy::kFolders, 0}, tmp.Join("www")));
  struct Case {
    std::string folder;
    std::vector<std::string> listed;
    std::vector<uint64_t> files, folders;
  };
  const Case cases[] = {
      {tmp.path(), {"www/a.php", "www/cache/c.php"}, {1, 0}, {1, 0}},
      {tmp.Join("www"), {"a.php"}, {1, 1}, {0, 0}},  // "/cache" anchors at www
      {other, {"o.php"}, {0, 0}, {0, 0}},            // a folder is not below itself
  };
  for (const Case& c : cases) {
    ScanListing listing;
    ListFilesForScan(Platform::Default(), c.folder, &listing, 2,
                     rules.Below(Platform::Default(), c.folder));
    std::vector<std::string> listed;
    for (const Text& path : listing.files) {
      std::string relative = path.substr(c.folder.size() + 1);
      std::replace(relative.begin(), relative.end(), kPathSeparator, '/');
      listed.push_back(relative);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed) << c.folder;
    EXPECT_EQ(listing.excluded.files, c.files) << c.folder;
    EXPECT_EQ(listing.excluded.folders, c.folders) << c.folder;
  }
}

// A path and every folder on its way, as lists and earlier hits are matched: a relative path by
// names and paths below the top, one from the top by names and paths from the top alone.
TEST(Exclude, MatchPathLooksAtEveryFolderOnTheWay) {
  ExcludeRules rules({"*.bak", "www/up/*", "/x"}, {"cache"});
  rules.FindPathsFromTop(Platform::Default());  // none: no pattern names a folder at the top
  struct Case {
    const char* path;
    bool is_folder, from_top;
    ExcludedBy::List list;
    size_t index;
  };
  const Case cases[] = {
      {"www/a.php", false, false, ExcludedBy::kNone, 0},
      {"www/a.php.bak", false, false, ExcludedBy::kFiles, 0},
      {"www/cache/deep/a.php", false, false, ExcludedBy::kFolders, 0},
      {"www/cache", true, false, ExcludedBy::kFolders, 0},
      {"www/cache", false, false, ExcludedBy::kNone, 0},  // a file so named
      {"www/up/a/b.php", false, false, ExcludedBy::kFiles, 1},
      {"x/y.php", false, false, ExcludedBy::kFiles, 2},
      {"x/y.php", false, true, ExcludedBy::kNone, 0},  // "/x" anchors below a folder
      {"srv/www/up/a.php", false, true, ExcludedBy::kNone, 0},
      {"srv/cache/a.php", false, true, ExcludedBy::kFolders, 0},
  };
  for (const Case& c : cases) {
    const ExcludedBy by = rules.MatchPath(c.path, c.is_folder, c.from_top);
    EXPECT_EQ(by.list, c.list) << c.path;
    EXPECT_EQ(by ? by.index : 0, c.index) << c.path;
  }
}

}  // namespace
}  // namespace quarnel
