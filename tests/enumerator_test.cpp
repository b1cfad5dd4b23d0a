#include "engine/walk/enumerator.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "engine/platform/platform.h"
#include "engine/reference/reference.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::ReadOrder;
using testing_util::TempDir;

using testing_util::OS;

TextList List(const Text& folder, const Text& patterns = "*.*") {
  TextList list;
  const int64_t count = EnumerateFiles(OS(), folder, patterns, &list);
  EXPECT_EQ(count, static_cast<int64_t>(list.size()));
  return list;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(EnumerateFiles, OwnFilesFirstThenEachSubfolderInReadOrder) {
  TempDir tmp;
  // Enough names that the directory's own order is unlikely to be sorted.
  for (int i = 0; i < 40; ++i) tmp.Write("f" + std::to_string(i) + ".php", "x");
  for (int i = 0; i < 5; ++i) {
    tmp.Write("sub" + std::to_string(i) + "/a.php", "x");
    tmp.Write("sub" + std::to_string(i) + "/deeper/b", "x");
  }
  tmp.Write(".hidden/c.inc", "x");
  tmp.Write(".dotfile", "x");
  tmp.Write("noext", "x");

  TextList expected;
  const auto top = ReadOrder(tmp.path());
  for (const auto& name : top) {
    if (!IsDir(tmp.Join(name))) expected.push_back(tmp.Join(name));
  }
  for (const auto& name : top) {
    if (!IsDir(tmp.Join(name))) continue;
    const std::string sub = tmp.Join(name);
    std::vector<std::string> later;
    for (const auto& inner : ReadOrder(sub)) {
      if (IsDir(sub + "/" + inner)) {
        later.push_back(sub + "/" + inner);
      } else {
        expected.push_back(sub + "/" + inner);
      }
    }
    for (const auto& deeper : later) {
      for (const auto& leaf : ReadOrder(deeper)) expected.push_back(deeper + "/" + leaf);
    }
  }
  EXPECT_EQ(expected.size(), 40u + 10u + 3u);
  EXPECT_EQ(List(tmp.path()), expected);
}

TEST(EnumerateFiles, PrefixGetsNoSecondSeparator) {
  TempDir tmp;
  tmp.Write("a.php", "x");
  EXPECT_EQ(List(tmp.path() + "/"), TextList{tmp.path() + "/a.php"});
}

TEST(EnumerateFiles, RelativeFolderStaysRelative) {
  TempDir tmp;
  tmp.Write("www/inc/conn.php", "x");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  const TextList got = List("www");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(got, TextList{"www/inc/conn.php"});
}

TEST(EnumerateFiles, FileMissingAndEmptyFoldersListNothing) {
  TempDir tmp;
  const std::string file = tmp.Write("a.php", "x");
  tmp.MakeFolder("empty/inner/innermost");
  TextList list = {"kept"};
  EXPECT_EQ(EnumerateFiles(OS(), file, "*.*", &list), 1);
  EXPECT_EQ(EnumerateFiles(OS(), tmp.Join("missing"), "*.*", &list), 1);
  EXPECT_EQ(EnumerateFiles(OS(), tmp.Join("empty"), "*.*", &list), 1);
  EXPECT_EQ(list, TextList{"kept"});
}

TEST(EnumerateFiles, PatternsListEachInTurnThenWalkEverySubfolder) {
  TempDir tmp;
  tmp.Write("a.php", "x");
  tmp.Write("b.inc", "x");
  tmp.Write("c.txt", "x");
  tmp.Write("sub.txt/d.php", "x");  // a folder whose name no pattern matches is still walked
  EXPECT_EQ(List(tmp.path(), "*.php|*.inc"),
            (TextList{tmp.Join("a.php"), tmp.Join("b.inc"), tmp.Join("sub.txt/d.php")}));
  // A name that both patterns match is listed once per pattern.
  EXPECT_EQ(List(tmp.path(), "a.*|*.php"),
            (TextList{tmp.Join("a.php"), tmp.Join("a.php"), tmp.Join("sub.txt/d.php")}));
  // No pattern: no file, yet the walk goes on (nothing to see but no crash or hang).
  EXPECT_TRUE(List(tmp.path(), "").empty());
}

TEST(EnumerateFiles, LinksToFoldersAreEnteredAndCyclesEnd) {
  TempDir tmp;
  tmp.Write("real/a.php", "x");
  ASSERT_EQ(::symlink(tmp.Join("real").c_str(), tmp.Join("link").c_str()), 0);
  ASSERT_EQ(::symlink("..", tmp.Join("real/up").c_str()), 0);   // back to the top
  ASSERT_EQ(::symlink(".", tmp.Join("real/self").c_str()), 0);  // to itself
  const TextList got = List(tmp.path());
  // Every path through the links names a.php; the walk ends and lists it via each way in.
  ASSERT_FALSE(got.empty());
  for (const auto& p : got) EXPECT_EQ(p.substr(p.size() - 6), "/a.php") << p;
  EXPECT_LE(got.size(), 4u);
  EXPECT_NE(std::find(got.begin(), got.end(), tmp.Join("real/a.php")), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), tmp.Join("link/a.php")), got.end());
}

TEST(EnumerateFiles, UnreadableSubfolderIsSkippedAndSiblingsWalked) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir tmp;
  tmp.Write("a/x.php", "x");
  tmp.Write("b/y.php", "x");
  ASSERT_EQ(::chmod(tmp.Join("a").c_str(), 0), 0);
  EXPECT_EQ(List(tmp.path()), TextList{tmp.Join("b/y.php")});
}

TEST(EnumerateFiles, SpecialFilesAreListedLikeFiles) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo(tmp.Join("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(tmp.Join("nowhere").c_str(), tmp.Join("dangling").c_str()), 0);
  TextList got = List(tmp.path());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (TextList{tmp.Join("dangling"), tmp.Join("pipe")}));
}

TEST(FindEntry, ClosedHandleGivesEmptyAndNewFindRestarts) {
  TempDir tmp;
  tmp.Write("only.php", "x");
  SearchHandle handle;
  EXPECT_EQ(FindEntry(EntryKind::kFiles, &handle), "");
  StartFind(OS(), tmp.path(), "*.*", &handle);
  EXPECT_EQ(FindEntry(EntryKind::kFiles, &handle), "only.php");
  EXPECT_EQ(FindEntry(EntryKind::kFiles, &handle), "");
  EXPECT_EQ(handle.search, nullptr);
  StartFind(OS(), tmp.path(), "*.*", &handle);
  EXPECT_EQ(FindEntry(EntryKind::kFiles, &handle), "only.php");
  // Folders include "." and "..".
  std::vector<Text> folders;
  StartFind(OS(), tmp.path(), "*.*", &handle);
  for (Text n = FindEntry(EntryKind::kFolders, &handle); !n.empty();
       n = FindEntry(EntryKind::kFolders, &handle)) {
    folders.push_back(n);
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<Text>{".", ".."}));
}

// The scan's listing reads folders on several threads; it must give the one-thread list exactly,
// links to folders reached once, cycles and special files included, with a regular-file flag per
// path.
TEST(ListFilesForScan, SameListAsEnumerateFilesOnAnyNumberOfThreads) {
  TempDir tmp;
  for (int i = 0; i < 30; ++i) tmp.Write("f" + std::to_string(i), "x");
  for (int i = 0; i < 12; ++i) {
    tmp.Write("d" + std::to_string(i) + "/a", "x");
    tmp.Write("d" + std::to_string(i) + "/e/f/g/b", "x");
    tmp.MakeFolder("d" + std::to_string(i) + "/empty");
  }
  TempDir outside;
  outside.Write("z", "x");
  ASSERT_EQ(::symlink(outside.path().c_str(), tmp.Join("d5/link").c_str()), 0);
  ASSERT_EQ(::symlink("../..", tmp.Join("d7/e/up").c_str()), 0);  // a cycle through the top
  ASSERT_EQ(::mkfifo(tmp.Join("d1/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(tmp.Join("f1").c_str(), tmp.Join("d2/to_file").c_str()), 0);
  const TextList expected = List(tmp.path());
  for (unsigned threads : {1u, 2u, 4u, 0u}) {
    ScanListing listing;
    ListFilesForScan(OS(), tmp.path(), &listing, threads);
    const TextList& got = listing.files;
    const std::vector<bool>& regular = listing.known_regular;
    EXPECT_EQ(got, expected) << threads << " threads";
    ASSERT_EQ(regular.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const bool link_or_pipe =
          got[i].find("pipe") != std::string::npos || got[i].find("to_file") != std::string::npos;
      EXPECT_EQ(regular[i], !link_or_pipe) << got[i];
    }
  }
  ScanListing none;
  ListFilesForScan(OS(), tmp.Join("missing"), &none, 2);
  EXPECT_TRUE(none.files.empty());
}

// A web of links: 14 folders, each with two links to the next, is 2^14 paths, but each folder is
// listed once, under the first path that reaches it in list order, whatever the thread count.
TEST(ListFilesForScan, EachFolderIsListedOnceWhateverLinksReachIt) {
  TempDir tmp;
  constexpr int kLevels = 14;
  for (int i = 0; i < kLevels; ++i) {
    const std::string level = "L" + std::to_string(i);
    tmp.Write(level + "/f", "x");
    if (i + 1 < kLevels) {
      const std::string next = "../L" + std::to_string(i + 1);
      ASSERT_EQ(::symlink(next.c_str(), tmp.Join(level + "/a").c_str()), 0);
      ASSERT_EQ(::symlink(next.c_str(), tmp.Join(level + "/b").c_str()), 0);
    }
  }
  tmp.Write("shell.php", "eval(");
  ScanListing first;
  ListFilesForScan(OS(), tmp.path(), &first, 1);
  // Every folder's file exactly once, and the shell beside the web.
  std::set<std::string> real;
  for (const Text& path : first.files) {
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(path.c_str(), resolved), nullptr) << path;
    EXPECT_TRUE(real.insert(resolved).second) << "listed twice: " << path;
  }
  EXPECT_EQ(real.size(), static_cast<size_t>(kLevels) + 1);
  EXPECT_EQ(first.folders, static_cast<uint64_t>(kLevels) + 1);
  for (const ListingProblem& problem : first.problems) {
    EXPECT_EQ(problem.status.code(), Status::Code::kAlreadyScanned) << problem.folder;
  }
  for (unsigned threads : {2u, 4u}) {
    ScanListing again;
    ListFilesForScan(OS(), tmp.path(), &again, threads);
    EXPECT_EQ(again.files, first.files) << threads << " threads";
    ASSERT_EQ(again.problems.size(), first.problems.size());
    for (size_t i = 0; i < again.problems.size(); ++i) {
      EXPECT_EQ(again.problems[i].folder, first.problems[i].folder);
      EXPECT_EQ(again.problems[i].files_before, first.problems[i].files_before);
    }
  }
}

// Of a folder and a link to it, the one that comes first in list order shows the content; the
// other is reported as already listed, at its place.
TEST(ListFilesForScan, FirstPathInListOrderWins) {
  TempDir tmp;
  tmp.Write("real/x.php", "x");
  ASSERT_EQ(::symlink("real", tmp.Join("link").c_str()), 0);
  const std::vector<std::string> order = ReadOrder(tmp.path());
  ASSERT_EQ(order.size(), 2u);
  ScanListing listing;
  ListFilesForScan(OS(), tmp.path(), &listing, 2);
  EXPECT_EQ(listing.files, TextList{tmp.Join(order[0] + "/x.php")});
  ASSERT_EQ(listing.problems.size(), 1u);
  EXPECT_EQ(listing.problems[0].folder, tmp.Join(order[1]));
  EXPECT_EQ(listing.problems[0].files_before, 1u);
  EXPECT_EQ(listing.problems[0].status.code(), Status::Code::kAlreadyScanned);
}

// Not following links: a link to a folder is told at its place and not entered, one to a file or
// to nothing after its folder's files, not listed; an exclude that matches one leaves it out
// instead. The folders reached only through links are never read.
TEST(ListFilesForScan, LinksNotFollowedAreToldNotListed) {
  TempDir tmp;
  tmp.Write("top/own.php", "x");
  tmp.Write("top/sub/s.php", "x");
  tmp.Write("elsewhere/e.php", "x");
  ASSERT_EQ(::symlink("../../elsewhere", tmp.Join("top/sub/to_folder").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere/e.php", tmp.Join("top/to_file.php").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", tmp.Join("top/dead.php").c_str()), 0);
  ASSERT_EQ(::symlink("sub", tmp.Join("top/skipme").c_str()), 0);
  const std::string top = tmp.Join("top");
  for (unsigned threads : {1u, 3u}) {
    ScanListing listing;
    ListFilesForScan(OS(), top, &listing, threads, ExcludeRules({"skip*"}, {}), false, false);
    EXPECT_EQ(listing.files, (TextList{tmp.Join("top/own.php"), tmp.Join("top/sub/s.php")}));
    std::set<std::string> files_told;
    ASSERT_EQ(listing.problems.size(), 3u) << threads;
    for (size_t i = 0; i < 2; ++i) {
      const ListingProblem& problem = listing.problems[i];
      EXPECT_EQ(problem.status.code(), Status::Code::kLinkNotFollowed) << problem.folder;
      EXPECT_FALSE(problem.is_folder) << problem.folder;
      EXPECT_EQ(problem.files_before, 1u) << problem.folder;
      files_told.insert(problem.folder);
    }
    EXPECT_EQ(files_told, (std::set<std::string>{top + "/to_file.php", top + "/dead.php"}));
    EXPECT_EQ(listing.problems[2].folder, top + "/sub/to_folder");
    EXPECT_TRUE(listing.problems[2].is_folder);
    EXPECT_EQ(listing.problems[2].files_before, 2u);
    EXPECT_EQ(listing.problems[2].status.code(), Status::Code::kLinkNotFollowed);
    EXPECT_EQ(listing.excluded.files, std::vector<uint64_t>{1});
    EXPECT_EQ(listing.folders, 2u);
  }
  // Followed, as by default, the same tree lists what the links lead to.
  ScanListing followed;
  ListFilesForScan(OS(), top, &followed, 2);
  EXPECT_EQ(followed.files.size(), 5u);  // dead.php too (the examiner tells it); sub once
}

TEST(ListFilesForScan, DeepTreeKeepsItsOrder) {
  TempDir tmp;
  std::string deep;
  for (int level = 0; level < 400; ++level) {
    deep += (level ? "/d" : "d");
    if (level % 100 == 0) tmp.Write(deep + "/side/x", "x");  // a sibling branch on the way down
  }
  tmp.Write(deep + "/bottom", "x");
  const TextList expected = List(tmp.path());
  ASSERT_EQ(expected.size(), 5u);
  for (unsigned threads : {1u, 2u}) {
    ScanListing listing;
    ListFilesForScan(OS(), tmp.path(), &listing, threads);
    EXPECT_EQ(listing.files, expected) << threads << " threads";
  }
}

}  // namespace
}  // namespace quarnel
