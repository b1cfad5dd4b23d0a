// The Win32 platform layer on the real calls, under code page 936: texts, the program's folder,
// directory search and the enumerator's backslash paths, share modes, the reasons of failures,
// the in-place log append and the message pump.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/local_text.h"
#include "engine/platform/log_place.h"
#include "engine/platform/platform.h"
#include "engine/platform/platform_helpers.h"
#include "engine/platform/win32/log_append.h"
#include "engine/platform/win32/win32_files.h"
#include "engine/reference/reference.h"
#include "engine/walk/enumerator.h"
#include "tests/test_util.h"
#include "tests/win32/win32_test_util.h"
#include "ui/common/window_description.h"

namespace quarnel {
namespace {

using testing_util::Exists;
using testing_util::ReadBytes;
using testing_util::TempDir;
using testing_util::WriteBytes;
using testing_win32::Hold;
using testing_win32::kShallow;
using testing_win32::kTools;
using testing_win32::Wide;

using testing_util::OS;

// Every later check reads the gbk bytes through CP_ACP, so a wrong code page stops the test here.
// Each text's gbk form must then widen to the same UTF-16 as its utf8 form, so the two spellings
// cannot drift apart unnoticed.
TEST(CodePage, IsGbkAndEveryWindowsTextIsItsCharacters) {
  ASSERT_EQ(::GetACP(), 936u) << "run the tests with a Chinese locale (scripts/test-windows.sh)";
  const ui::LocalText texts[] = {
      ui::kCaptionStart,
      ui::kNoticeCaption,
      ui::kNoFolderNotice,
      ui::kResultsBox,
      ui::kDropObject,
      ui::kDropLabel,
      ui::kHeadingLabel,
      ui::kCommonDialog,
      ui::kSignatureBox,
      ui::kStartButton,
      ui::kControls[2].initial_text,
      ui::kControls[3].initial_text,
      ui::kControls[6].initial_text,
      kScanCompleteNotice,
  };
  for (const ui::LocalText& text : texts) {
    // Two empty forms would widen to the same empty text and pass the comparison below.
    EXPECT_FALSE(text.gbk.empty());
    EXPECT_EQ(Wide(text.gbk, CP_ACP), Wide(text.utf8, CP_UTF8)) << text.utf8;
  }
}

// The folder is everything before the last backslash that is a real separator in the given code
// page, and that backslash is dropped. A bare drive keeps no backslash ("D:"), and a path with no
// separator gives empty text.
TEST(FolderOfPath, FollowsTheCodePagesLeadBytes) {
  struct Case {
    std::string path;
    std::string folder;
  };
  const Case cases[] = {
      {"D:\\Tools\\scan.exe", "D:\\Tools"},
      {"D:\\scan.exe", "D:"},
      {"scan.exe", ""},
      // The folder ends with 淺, whose second byte is 0x5C: the character stays whole.
      {std::string("D:\\") + kShallow + "\\scan.exe", std::string("D:\\") + kShallow},
      // A 淺 in the file name holds the last 0x5C byte, yet it is no separator.
      {std::string("D:\\T\\x") + kShallow + ".exe", "D:\\T"},
      {std::string("D:\\T\\") + kShallow, "D:\\T"},
      // 0x80 is no lead byte in code page 936: the backslash after it is a separator.
      {"D:\\\x80\\x.exe", "D:\\\x80"},
  };
  for (const Case& c : cases) {
    // The code page is given explicitly, so these cases hold whatever page the process runs under.
    EXPECT_EQ(win32::FolderOfPath(c.path, 936), c.folder) << c.path;
  }
}

// Precondition: folder is not empty. For a drive root such as "C:\" nothing is added.
std::string WithBackslash(std::string folder) {
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

TEST(VerbatimPath, PathsBecomeAbsoluteAndVerbatimWithEveryNameKept) {
  char current[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryA(MAX_PATH, current), 0u);
  // here ends in a backslash, so relative cases are written as here + "www\...". here.substr(0, 3)
  // is the drive root, for example "C:\", which a rooted path like "\www" resolves against.
  const std::string here = WithBackslash(current);
  struct Case {
    std::string path;
    std::string verbatim;
  };
  const Case cases[] = {
      {"C:\\www\\...", "\\\\?\\C:\\www\\..."},
      {"C:\\www\\sp \\a.php. ", "\\\\?\\C:\\www\\sp \\a.php. "},
      {"C:/www//inc/./x/../a.php", "\\\\?\\C:\\www\\inc\\a.php"},
      {"C:\\..\\x", "\\\\?\\C:\\x"},
      {"C:\\", "\\\\?\\C:\\"},
      {"\\\\server\\share\\www\\....", "\\\\?\\UNC\\server\\share\\www\\...."},
      {"//server/share", "\\\\?\\UNC\\server\\share\\"},
      // The second byte of 淺 is 0x5C: no separator.
      {std::string("C:\\") + kShallow + "\\a", std::string("\\\\?\\C:\\") + kShallow + "\\a"},
      {"www\\....\\x.php", "\\\\?\\" + here + "www\\....\\x.php"},
      {"sub\\..\\x ", "\\\\?\\" + here + "x "},
      {"\\www", "\\\\?\\" + here.substr(0, 3) + "www"},
      // Given verbatim, or in the device namespace: as they are.
      {"\\\\?\\C:\\x\\..\\y.", "\\\\?\\C:\\x\\..\\y."},
      {"\\\\.\\NUL", "\\\\.\\NUL"},
      {"NUL", "\\\\.\\NUL"},
      {"www\\nul", "\\\\?\\" + here + "www\\nul"},
  };
  for (const Case& c : cases) {
    // The expected text is widened from code page 936 too, so both sides are compared as UTF-16. A
    // bare "NUL" becomes the device path, while "nul" inside a folder stays an ordinary name.
    EXPECT_EQ(win32::VerbatimPath(c.path, 936), Wide(c.verbatim, 936)) << c.path;
  }
}

// The probe prints ProgramDirectory() and DefaultLogPath() for wherever it has been copied.
std::vector<std::string> ProbeIn(const std::string& folder) {
  // FALSE overwrites any probe already left in the folder.
  const std::string probe = folder + "\\probe.exe";
  EXPECT_TRUE(
      ::CopyFileA((testing_win32::TestProgramFolder() + "\\program_directory_probe.exe").c_str(),
                  probe.c_str(), FALSE));
  const testing_win32::RunResult run = testing_win32::Run("\"" + probe + "\"");
  ::DeleteFileA(probe.c_str());
  EXPECT_EQ(run.exit_code, 0u);
  // The probe writes its two lines in binary mode with a bare "\n", so splitting on "\n" gives the
  // folder and the log path.
  return SplitText(run.output, "\n");
}

TEST(ProgramDirectory, FolderEndingWithA5CTrailByteStaysWhole) {
  TempDir tmp;
  // The folder name ends in kShallow, whose trail byte is 0x5C. ProgramDirectory must keep that
  // byte, and the log is the folder plus "\list_log.txt".
  const std::string folder = tmp.MakeFolder(std::string(kTools) + kShallow);
  EXPECT_EQ(ProbeIn(folder), (TextList{folder, folder + "\\list_log.txt"}));
}

TEST(ProgramDirectory, DriveRootGivesTheDriveAlone) {
  const std::string drive = testing_win32::Environment("QUARNEL_TEST_DRIVE");
  if (drive.empty()) GTEST_SKIP() << "QUARNEL_TEST_DRIVE names no spare drive";
  // At a drive root the folder is the bare drive, for example "E:", and the log gets exactly one
  // backslash: "E:\list_log.txt".
  EXPECT_EQ(ProbeIn(drive + "\\"), (TextList{drive, drive + "\\list_log.txt"}));
}

TEST(ProgramDirectory, IsTheFolderOfThisExecutable) {
  // Both sides derive the folder from this executable's module path.
  EXPECT_EQ(OS().ProgramDirectory(), testing_win32::TestProgramFolder());
}

// The walk goes below folder with the pattern "*.*" and collects the full paths of the files it
// finds.
TextList List(const Text& folder) {
  TextList list;
  EnumerateFiles(OS(), folder, "*.*", &list);
  return list;
}

TEST(EnumerateFiles, BackslashPrefixes) {
  TempDir tmp;
  tmp.Write("www/a.php", "x");
  tmp.Write("www/inc/conn.php", "x");
  const TextList expected = {tmp.Join("www/a.php"), tmp.Join("www/inc/conn.php")};
  EXPECT_EQ(List(tmp.Join("www")), expected);
  EXPECT_EQ(List(tmp.Join("www") + "\\"), expected);  // no second backslash
}

TEST(EnumerateFiles, DriveRootGetsNoSecondBackslash) {
  const std::string drive = testing_win32::Environment("QUARNEL_TEST_DRIVE");
  if (drive.empty()) GTEST_SKIP() << "QUARNEL_TEST_DRIVE names no spare drive";
  const std::string file = drive + "\\root.php";
  ASSERT_TRUE(WriteBytes(file, "x"));
  const TextList got = List(drive + "\\");
  ::DeleteFileA(file.c_str());
  // The file is deleted before the check, so a failure leaves nothing on the spare drive. The
  // expected path is "E:\root.php" with a single separator.
  EXPECT_EQ(got, TextList{file});
}

TEST(EnumerateFiles, FolderEndingWith5CTrailByteIsListed) {
  TempDir tmp;
  // Both the dropped folder and a subfolder end with 淺, whose last byte is 0x5C.
  const std::string top = std::string("www") + kShallow;
  const std::string sub = top + "/inc" + kShallow;
  tmp.Write(top + "/a.php", "x");
  tmp.Write(sub + "/b.php", "x");
  // Both files must come back under their full paths. A 0x5C trail byte at the end of a folder
  // name does not count as a separator already present.
  EXPECT_EQ(List(tmp.Join(top)), (TextList{tmp.Join(top + "/a.php"), tmp.Join(sub + "/b.php")}));
}

TEST(EnumerateFiles, HiddenSystemAndReadOnlyEntriesAreListedAndWalked) {
  TempDir tmp;
  const struct {
    const char* file;
    DWORD attributes;
  } entries[] = {
      {"w/hidden.php", FILE_ATTRIBUTE_HIDDEN},
      {"w/system.php", FILE_ATTRIBUTE_SYSTEM},
      {"w/readonly.php", FILE_ATTRIBUTE_READONLY},
      {"w/secret/inner.php", FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& e : entries) {
    // tmp.Write returns the new file's path, so its attribute is set at once. The folder w/secret
    // exists only once its file is written, so its attributes come after this loop.
    ASSERT_TRUE(::SetFileAttributesA(tmp.Write(e.file, "x").c_str(), e.attributes));
  }
  ASSERT_TRUE(::SetFileAttributesA(tmp.Join("w/secret").c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  TextList got = List(tmp.Join("w"));
  // The result is sorted because the test does not check enumeration order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (TextList{tmp.Join("w/hidden.php"), tmp.Join("w/readonly.php"),
                           tmp.Join("w/secret/inner.php"), tmp.Join("w/system.php")}));
}

TEST(EnumerateFiles, NameWithoutAnAnsiFormIsListedByAPathThatOpens) {
  TempDir tmp;
  // The file and its folder are created through wide calls under UTF-16 names; see
  // WriteUnderNamesWithoutAnsiForm.
  ASSERT_TRUE(testing_win32::WriteUnderNamesWithoutAnsiForm(tmp.path(), "eval("));
  const TextList got = List(tmp.path());
  ASSERT_EQ(got.size(), 1u);
  // A '?' would show that a character was replaced during conversion to ANSI, which gives a path
  // that names no file. Reading the file back proves the listed path opens.
  EXPECT_EQ(got[0].find('?'), std::string::npos) << got[0];
  EXPECT_EQ(ReadWholeFile(OS(), got[0]), "eval(");
}

TEST(EnumerateFiles, LinkCyclesEnd) {
  // scripts/test-windows.sh makes this folder with a link back to itself; without a cycle check
  // the walk would list a.php again at every level, up to the path limit.
  const std::string loop = testing_win32::Environment("QUARNEL_TEST_LINK_CYCLE");
  if (loop.empty()) GTEST_SKIP() << "QUARNEL_TEST_LINK_CYCLE names no link fixture";
  const std::string file = loop + "\\a.php";
  ASSERT_TRUE(WriteBytes(file, "x"));
  const TextList got = List(loop);
  ::DeleteFileA(file.c_str());
  // a.php is listed once, so the link back into the folder is not followed again.
  EXPECT_EQ(got, TextList{file});
}

// How another program holds a file open.
struct Holder {
  // who only labels the case in failure messages. access and share go to CreateFileA through Hold,
  // and an access of 0 means no holder.
  const char* who;
  DWORD access;
  DWORD share;
};

TEST(ReadWholeFile, ShareModes) {
  TempDir tmp;
  const std::string path = tmp.Write("f.php", "eval(");
  // Empty text is expected whenever the holder writes or does not share reading. Only the first
  // two cases read the contents.
  const std::pair<Holder, std::string> cases[] = {
      {{"nobody", 0, 0}, "eval("},
      {{"a reader that lets others read", GENERIC_READ, FILE_SHARE_READ}, "eval("},
      {{"a writer that lets everyone in", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE}, ""},
      {{"a reader that lets nobody read", GENERIC_READ, FILE_SHARE_WRITE}, ""},
      {{"a holder that shares nothing", GENERIC_READ, 0}, ""},
  };
  for (const auto& [holder, expected] : cases) {
    // held is declared inside the loop, so each holder lets go before the next case.
    win32::ScopedHandle held;
    if (holder.access != 0) {
      held = Hold(path, holder.access, holder.share);
      ASSERT_TRUE(held.is_valid()) << holder.who;
    }
    EXPECT_EQ(ReadWholeFile(OS(), path), expected) << "held by " << holder.who;
  }
}

// 3 << 30 is 3221225472, which is past the signed 32-bit limit. 5 << 30 is 5368709120, which is
// past the unsigned one. A size kept in 32 bits would come out wrong for both.
TEST(OpenForRead, SizesAreNotCutAt2GiB) {
  TempDir tmp;
  const std::string path = tmp.Write("big", "");
  for (const int64_t size : {int64_t{3} << 30, int64_t{5} << 30}) {
    {
      win32::ScopedHandle file = Hold(path, GENERIC_WRITE, 0);
      LARGE_INTEGER end;
      end.QuadPart = size;  // sparse where the file system allows: nothing is written
      ASSERT_TRUE(::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
      ASSERT_TRUE(::SetEndOfFile(file.get()));
    }
    std::unique_ptr<ReadableFile> file;
    ASSERT_TRUE(OS().OpenForRead(path, false, &file).ok());
    EXPECT_EQ(file->Size(), static_cast<uint64_t>(size));
  }
}

// Each failure comes with its kind, the system's error code and the system's own text for it.
TEST(Win32Platform, FailuresCarryTheirKindCodeAndTheSystemsText) {
  TempDir tmp;
  const std::string file = tmp.Write("f.php", "x");
  // A writer that shares only reading makes the later open of held.php fail with
  // ERROR_SHARING_VIOLATION.
  win32::ScopedHandle held = Hold(tmp.Write("held.php", "x"), GENERIC_WRITE, FILE_SHARE_READ);
  Platform& os = OS();
  std::unique_ptr<ReadableFile> opened;
  std::unique_ptr<DirectorySearch> search;
  struct Case {
    const char* what;
    Status status;
    Status::Code code;
    DWORD os_error;  // 0: the failure is not the system's
  };
  // Every status is computed while the array is built. opened and search receive each call's
  // output, and the checks at the end show that failed calls leave both null.
  const Case cases[] = {
      {"a missing file", os.OpenForRead(tmp.Join("missing.php"), false, &opened),
       Status::Code::kNotFound, ERROR_FILE_NOT_FOUND},
      {"a file in a missing folder", os.OpenForRead(tmp.Join("missing/a.php"), true, &opened),
       Status::Code::kNotFound, ERROR_PATH_NOT_FOUND},
      {"a file held for writing", os.OpenForRead(tmp.Join("held.php"), true, &opened),
       Status::Code::kPermissionDenied, ERROR_SHARING_VIOLATION},
      {"a device", os.OpenForRead("NUL", false, &opened), Status::Code::kSpecialFile, 0},
      {"a missing folder's search", os.StartSearch(tmp.Join("missing"), &search),
       Status::Code::kNotFound, ERROR_PATH_NOT_FOUND},
      {"a file searched as a folder", os.StartSearch(file, &search), Status::Code::kNotAFolder,
       ERROR_DIRECTORY},
      {"a log in a missing folder",
       os.AppendRecord(tmp.Join("missing/list_log.txt"), "\r\nx", nullptr), Status::Code::kNotFound,
       ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status.code(), c.code) << c.status.ToString();
    EXPECT_EQ(c.status.os_error(), static_cast<int>(c.os_error));
    EXPECT_FALSE(c.status.message().empty());
    // The device case has os_error 0 and must only have some message. Failures reported by the
    // system must carry the system's text rather than CodeDescription's wording for the kind.
    if (c.os_error != 0) {
      EXPECT_NE(c.status.message(), CodeDescription(c.code)) << "the system's text, not ours";
    }
  }
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(search, nullptr);
}

TEST(StartSearch, EveryEntryOfTheFolderAndItsEndIsNoFailure) {
  TempDir tmp;
  tmp.Write("a.txt", "x");
  std::unique_ptr<DirectorySearch> search;
  DirEntry entry;
  ASSERT_TRUE(OS().StartSearch(tmp.path(), &search).ok());
  TextList names;
  while (search->Next(&entry)) names.push_back(entry.name);
  EXPECT_TRUE(search->status().ok()) << "the natural end is no failure";
  // "." and ".." may also come back, so only a.txt is counted.
  EXPECT_EQ(std::count(names.begin(), names.end(), "a.txt"), 1);
}

TEST(ListFilesForScan, AnEmptyDriveRootIsNoProblem) {
  const std::string drive = testing_win32::Environment("QUARNEL_TEST_DRIVE");
  if (drive.empty()) GTEST_SKIP() << "QUARNEL_TEST_DRIVE names no spare drive";
  ScanListing listing;
  ListFilesForScan(OS(), drive + "\\", &listing, 1);
  EXPECT_TRUE(listing.files.empty());
  // The streamed message runs only when the expectation fails, that is, only when problems is not
  // empty, so problems[0] then exists.
  EXPECT_TRUE(listing.problems.empty()) << listing.problems[0].status.ToString();
}

TEST(AppendRecord, LogHeldElsewhere) {
  TempDir tmp;
  const std::string log = tmp.Write("list_log.txt", "old");
  // Of these holders, only one that reads and shares both reading and writing lets the append
  // through. Each refused case must give kPermissionDenied and leave the log as it was, and
  // expected grows only on success.
  const std::pair<Holder, bool> cases[] = {
      // An editor that reads and lets others write does not stand in the way.
      {{"a reader that lets others write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE}, true},
      {{"a reader that lets only readers in", GENERIC_READ, FILE_SHARE_READ}, false},
      {{"a writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE}, false},
      {{"a holder that shares nothing", GENERIC_READ, 0}, false},
  };
  std::string expected = "old";
  for (const auto& [holder, appended] : cases) {
    SCOPED_TRACE(holder.who);
    win32::ScopedHandle held = Hold(log, holder.access, holder.share);
    ASSERT_TRUE(held.is_valid());
    // Retried briefly, then the record is dropped and the log keeps its size.
    const Status status = OS().AppendRecord(log, "\r\nC:\\x.php", nullptr);
    // The holder closes before the checks, so the log is read back with nobody else holding it.
    held.Close();
    EXPECT_EQ(status.ok(), appended);
    if (appended) {
      expected += "\r\nC:\\x.php";
    } else {
      EXPECT_EQ(status.code(), Status::Code::kPermissionDenied);
    }
    EXPECT_EQ(ReadBytes(log), expected);
  }
}

// The third argument is the number of attempts, and the callback runs between attempts with the
// index of the wait. With 3 attempts and the log held throughout, there are waits 0 and 1, the
// last sharing violation is returned, and the log stays "old". In the second call the holder
// closes during wait 0, so the second attempt appends and waits is {0}.
TEST(AppendInPlace, RetriesWhileHeldAndSucceedsOnceReleased) {
  TempDir tmp;
  const std::string log = tmp.Write("list_log.txt", "old");
  // A reader that shares only reading shuts out every writer.
  win32::ScopedHandle held = Hold(log, GENERIC_READ, FILE_SHARE_READ);
  std::vector<int> waits;
  EXPECT_EQ(
      win32::AppendInPlace(log, "\r\nC:\\x", 3, [&](int i) { waits.push_back(i); }).os_error(),
      ERROR_SHARING_VIOLATION);
  EXPECT_EQ(waits, (std::vector<int>{0, 1}));
  EXPECT_EQ(ReadBytes(log), "old");

  waits.clear();
  EXPECT_TRUE(win32::AppendInPlace(log, "\r\nC:\\x", 3, [&](int i) {
                waits.push_back(i);
                held.Close();  // the other program lets go while we wait
              }).ok());
  EXPECT_EQ(waits, (std::vector<int>{0}));
  EXPECT_EQ(ReadBytes(log), "old\r\nC:\\x");
}

// A read-only log is refused without a sharing violation. waits staying 0 shows AppendInPlace
// gives up on the first attempt, and AppendRecord fails the same way.
TEST(AppendRecord, ReadOnlyLogIsNotRetriedAndKeepsItsContents) {
  TempDir tmp;
  const std::string log = tmp.Write("list_log.txt", "kept");
  ASSERT_TRUE(::SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_READONLY));
  int waits = 0;
  const Status status = win32::AppendInPlace(log, "\r\nC:\\a", 5, [&](int) { ++waits; });
  EXPECT_EQ(status.code(), Status::Code::kPermissionDenied);
  EXPECT_EQ(waits, 0);
  EXPECT_FALSE(OS().AppendRecord(log, "\r\nC:\\a", nullptr).ok());
  EXPECT_EQ(ReadBytes(log), "kept");
}

TEST(PumpEvents, HandlesEveryPendingMessageQuitIncludedAndReturns) {
  // A captureless lambda converted to a window procedure cannot capture messages, so it reaches
  // them through this static pointer.
  static std::vector<UINT>* seen = nullptr;
  std::vector<UINT> messages;
  seen = &messages;
  WNDCLASSA cls = {};
  cls.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    // Only WM_APP and above are recorded, so messages the system sends while creating the window
    // do not count.
    if (msg >= WM_APP) seen->push_back(msg);
    return ::DefWindowProcA(hwnd, msg, wp, lp);
  };
  cls.hInstance = ::GetModuleHandleA(nullptr);
  cls.lpszClassName = "QuarnelPumpTest";
  ::RegisterClassA(&cls);
  // HWND_MESSAGE makes a message-only window, which is never shown but still receives posted
  // messages.
  HWND window = ::CreateWindowExA(0, cls.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  cls.hInstance, nullptr);
  ASSERT_NE(window, nullptr);

  OS().PumpEvents();  // nothing pending: returns at once
  ::PostMessageA(window, WM_APP + 1, 0, 0);
  ::PostQuitMessage(0);
  ::PostMessageA(window, WM_APP + 2, 0, 0);
  // The WM_QUIT posted between the two application messages must not stop the pump before WM_APP +
  // 2 is handled.
  OS().PumpEvents();
  EXPECT_EQ(messages, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
  MSG left;
  // With no filter and PM_REMOVE, false means the queue is empty, WM_QUIT included. left.message
  // is read only when the check fails, that is, only after a message was taken.
  EXPECT_FALSE(::PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE)) << "message " << left.message;
  ::DestroyWindow(window);
}

}  // namespace
}  // namespace quarnel
