// The folder watch on the real calls, under code page 936: what each change below a watched folder
// is told as and by which path, the overflow of the system's buffer, more folders than one wait on
// handles takes, the failures to start and Wake.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/platform.h"
#include "engine/platform/platform_helpers.h"
#include "engine/platform/win32/win32_files.h"
#include "tests/test_util.h"
#include "tests/win32/win32_test_util.h"

namespace quarnel {
namespace {

using std::chrono::milliseconds;
using testing_util::TempDir;
using testing_win32::kShallow;
using Kind = FolderChange::Kind;

// How long a change may take to be told before it counts as never told.
constexpr milliseconds kPatience{5000};

bool OnWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct Told {
  Kind kind;
  std::string path;
  bool operator==(const Told&) const = default;
};

void PrintTo(const Told& told, std::ostream* os) {
  static const char* const kinds[] = {"file", "folder", "missed"};
  *os << kinds[static_cast<int>(told.kind)] << " " << told.path;
}

std::unique_ptr<FolderWatch> Watch(const TextList& folders) {
  std::unique_ptr<FolderWatch> watch;
  const Status status = Platform::Default().WatchFolders(folders, &watch);
  EXPECT_TRUE(status.ok()) << status.ToString();
  return watch;
}

bool Holds(const std::vector<Told>& told, const Told& one) {
  return std::find(told.begin(), told.end(), one) != told.end();
}

// What the watch tells until done says it is enough or kPatience has passed.
std::vector<Told> TellUntil(FolderWatch& watch,
                            const std::function<bool(const std::vector<Told>&)>& done) {
  std::vector<Told> told;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done(told) && std::chrono::steady_clock::now() < deadline) {
    std::vector<FolderChange> changes;
    const Status status = watch.Wait(milliseconds(200), &changes);
    EXPECT_TRUE(status.ok()) << status.ToString();
    for (const FolderChange& change : changes) told.push_back({change.kind, change.path});
    if (!status.ok()) break;
  }
  return told;
}

// What the watch tells until each of expected was told or kPatience has passed.
std::vector<Told> TellUntil(FolderWatch& watch, const std::vector<Told>& expected) {
  return TellUntil(watch, [&](const std::vector<Told>& told) {
    return std::all_of(expected.begin(), expected.end(),
                       [&](const Told& one) { return Holds(told, one); });
  });
}

bool Move(const std::string& from, const std::string& to) {
  return ::MoveFileA(from.c_str(), to.c_str()) != FALSE;
}

struct ChangeCase {
  const char* what;
  std::vector<std::string> before;  // files there before the watch starts
  // What is done to the watched folder; outside is a folder beside it.
  std::function<void(const TempDir& watched, const TempDir& outside)> change;
  std::vector<std::pair<Kind, std::string>> told;  // paths below the watched folder
  std::vector<std::string> not_told;
};

TEST(FolderWatch, EachChangeIsToldByItsKindAndPathAndRemovalsAndOldNamesAreNot) {
  const ChangeCase cases[] = {
      {"a file written",
       {},
       [](auto& w, auto&) { w.Write("a.php", "eval("); },
       {{Kind::kFile, "a.php"}},
       {}},
      {"a file written in a new subfolder",
       {},
       [](auto& w, auto&) { w.Write("sub/b.php", "x"); },
       {{Kind::kFolder, "sub"}, {Kind::kFile, "sub/b.php"}},
       {}},
      {"a file moved in",
       {},
       [](auto& w, auto& o) { ASSERT_TRUE(Move(o.Write("d.php", "x"), w.Join("d.php"))); },
       {{Kind::kFile, "d.php"}},
       {}},
      {"a folder moved in",
       {},
       [](auto& w, auto& o) {
         o.Write("lib/e.php", "x");
         ASSERT_TRUE(Move(o.Join("lib"), w.Join("lib")));
       },
       {{Kind::kFolder, "lib"}},
       {}},
      // The removal comes first: once the new name is told, the removal was read too.
      {"a file removed and another renamed",
       {"f.tmp", "old.php"},
       [](auto& w, auto&) {
         ASSERT_TRUE(::DeleteFileA(w.Join("old.php").c_str()));
         ASSERT_TRUE(Move(w.Join("f.tmp"), w.Join("f.php")));
       },
       {{Kind::kFile, "f.php"}},
       {"f.tmp", "old.php"}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir watched, outside;
    for (const std::string& file : c.before) watched.Write(file, "x");
    std::unique_ptr<FolderWatch> watch = Watch({watched.path()});
    ASSERT_NE(watch, nullptr);
    c.change(watched, outside);
    std::vector<Told> expected;
    for (const auto& [kind, path] : c.told) expected.push_back({kind, watched.Join(path)});
    const std::vector<Told> told = TellUntil(*watch, expected);
    for (const Told& one : expected) {
      EXPECT_TRUE(Holds(told, one))
          << ::testing::PrintToString(one) << " not among " << ::testing::PrintToString(told);
    }
    for (const std::string& path : c.not_told) {
      EXPECT_TRUE(std::none_of(told.begin(), told.end(), [&](const Told& one) {
        return one.path == watched.Join(path);
      })) << path;
    }
  }
}

// Subfolders that were there before the watch are watched too, at any depth.
TEST(FolderWatch, AFileWrittenInASubfolderThatWasThereBeforeIsTold) {
  TempDir tmp;
  tmp.Write("www/inc/keep.txt", "x");
  std::unique_ptr<FolderWatch> watch = Watch({tmp.path()});
  ASSERT_NE(watch, nullptr);
  const Told file = {Kind::kFile, tmp.Write("www/inc/c.php", "x")};
  const std::vector<Told> told = TellUntil(*watch, {file});
  // Measured with Wine 8.0: its watch of a tree takes in a folder made afterwards, but one that
  // was there only once this process has opened it.
  if (!Holds(told, file) && OnWine()) {
    GTEST_SKIP() << "Wine tells nothing from a subfolder that was there before the watch";
  }
  EXPECT_TRUE(Holds(told, file)) << ::testing::PrintToString(told);
}

// Paths begin with the folder as given: a trailing backslash gets no second one, a drive's root
// included, and a name whose last byte is 0x5C (the second byte of 淺) still gets its own.
TEST(FolderWatch, PathsBeginWithTheFolderAsGiven) {
  TempDir tmp;
  const std::string shallow = tmp.MakeFolder(std::string("www") + kShallow);
  struct Case {
    std::string given;
    std::string file;
  };
  std::vector<Case> cases = {
      {tmp.path() + "\\", tmp.path() + "\\a.php"},
      {shallow, shallow + "\\b.php"},
  };
  const std::string drive = testing_win32::Environment("QUARNEL_TEST_DRIVE");
  if (!drive.empty()) cases.push_back({drive + "\\", drive + "\\watched-root.php"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::unique_ptr<FolderWatch> watch = Watch({c.given});
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(testing_util::WriteBytes(c.file, "x"));
    const Told file = {Kind::kFile, c.file};
    const std::vector<Told> told = TellUntil(*watch, {file});
    ::DeleteFileA(c.file.c_str());
    EXPECT_TRUE(Holds(told, file)) << ::testing::PrintToString(told);
  }
}

TEST(FolderWatch, NameWithoutAnAnsiFormIsToldByAPathThatOpens) {
  TempDir tmp;
  std::unique_ptr<FolderWatch> watch = Watch({tmp.path()});
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(testing_win32::WriteUnderNamesWithoutAnsiForm(tmp.path(), "eval("));
  auto is_file = [](const Told& one) { return one.kind == Kind::kFile; };
  std::vector<Told> files = TellUntil(*watch, [&](const std::vector<Told>& told) {
    return std::any_of(told.begin(), told.end(), is_file);
  });
  std::erase_if(files, [&](const Told& one) { return !is_file(one); });
  ASSERT_FALSE(files.empty());
  for (const Told& one : files) {
    EXPECT_EQ(one.path.find('?'), std::string::npos) << one.path;
    EXPECT_EQ(ReadWholeFile(Platform::Default(), one.path), "eval(") << one.path;
  }
}

// One wait on handles takes 64 of them at most; the watch takes any number of folders.
TEST(FolderWatch, MoreFoldersThanOneWaitOnHandlesTakes) {
  TempDir tmp;
  TextList folders;
  for (int i = 0; i < 70; ++i) folders.push_back(tmp.MakeFolder("f" + std::to_string(i)));
  std::unique_ptr<FolderWatch> watch = Watch(folders);
  ASSERT_NE(watch, nullptr);
  std::vector<Told> expected;
  for (int i : {0, 62, 63, 64, 69}) {
    const std::string file = tmp.Write("f" + std::to_string(i) + "/a.php", "x");
    expected.push_back({Kind::kFile, file});
  }
  const std::vector<Told> told = TellUntil(*watch, expected);
  for (const Told& one : expected) EXPECT_TRUE(Holds(told, one)) << one.path;
}

// More changes than the system keeps between two reads: what was lost is told as the folder to
// examine whole, and the watch goes on.
TEST(FolderWatch, AnOverflowIsToldAsTheFolderMissedAndTheWatchGoesOn) {
  TempDir tmp;
  std::unique_ptr<FolderWatch> watch = Watch({tmp.path()});
  ASSERT_NE(watch, nullptr);
  for (int i = 0; i < 1500; ++i) {
    tmp.Write("a-rather-long-name-for-each-file-" + std::to_string(i) + ".php", "x");
  }
  std::vector<FolderChange> changes;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool overflowed = false;
  while (!overflowed && std::chrono::steady_clock::now() < deadline) {
    changes.clear();
    ASSERT_TRUE(watch->Wait(milliseconds(200), &changes).ok());
    for (const FolderChange& change : changes) {
      if (change.kind != Kind::kMissed) continue;
      EXPECT_EQ(change.path, tmp.path());
      EXPECT_FALSE(change.why.empty());
      overflowed = true;
    }
  }
  ASSERT_TRUE(overflowed);
  const Told after = {Kind::kFile, tmp.Write("after.php", "x")};
  EXPECT_TRUE(Holds(TellUntil(*watch, {after}), after));
}

TEST(FolderWatch, AFolderThatCannotBeWatchedFailsTheWatchAndIsNamed) {
  TempDir tmp;
  const struct {
    std::string folder;
    Status::Code code;
  } cases[] = {
      {tmp.Join("missing"), Status::Code::kNotFound},
      {tmp.Write("file.php", "x"), Status::Code::kNotAFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::unique_ptr<FolderWatch> watch;
    const Status status = Platform::Default().WatchFolders({tmp.path(), c.folder}, &watch);
    EXPECT_EQ(status.code(), c.code) << status.ToString();
    EXPECT_EQ(status.message().rfind(c.folder + ": ", 0), 0u) << status.message();
    EXPECT_EQ(watch, nullptr);
  }
}

// Wake ends the Wait under way at once, or else the next one; Wakes that come before a Wait take
// one early return between them.
TEST(FolderWatch, WakeEndsTheWaitUnderWayOrElseTheNext) {
  TempDir tmp;
  std::unique_ptr<FolderWatch> watch = Watch({tmp.path()});
  ASSERT_NE(watch, nullptr);
  std::vector<FolderChange> changes;
  auto timed_wait = [&](milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(watch->Wait(timeout, &changes).ok());
    return std::chrono::steady_clock::now() - start;
  };

  std::thread waker([&] {
    std::this_thread::sleep_for(milliseconds(200));
    watch->Wake();
  });
  const auto under_way = timed_wait(milliseconds(60000));
  waker.join();
  EXPECT_LT(under_way, milliseconds(2000));

  watch->Wake();
  watch->Wake();
  EXPECT_LT(timed_wait(milliseconds(60000)), milliseconds(1000));
  EXPECT_GE(timed_wait(milliseconds(300)), milliseconds(250));
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace quarnel
