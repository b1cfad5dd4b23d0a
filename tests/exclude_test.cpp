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
