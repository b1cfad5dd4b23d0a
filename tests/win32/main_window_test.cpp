// The main window against its description, and the scan's view of it (the two boxes, the
// notice) with the worker's requests served by this thread.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/base/local_text.h"
#include "tests/test_util.h"
#include "tests/win32/window_test_util.h"
#include "ui/common/window_description.h"

namespace quarnel {
namespace {

using testing_util::TempDir;
using testing_win32::PressKey;
using testing_win32::PumpUntil;
using testing_win32::RunOnWorker;
using testing_win32::TestWindow;
using testing_win32::WindowText;

// Reads the class name into a zeroed 64-byte buffer; a longer name is cut short and
// zero-terminated, and a failed call leaves the buffer empty, so an empty string comes back.
std::string ClassName(HWND hwnd) {
  char name[64] = {};
  ::GetClassNameA(hwnd, name, sizeof name);
  return name;
}

// The style bits the tests below mask to check single flags or groups of them.
LONG Style(HWND hwnd) { return ::GetWindowLongA(hwnd, GWL_STYLE); }

// Each test gets a fresh temporary folder and a window whose list log lies inside it. tmp_ is
// declared before ui_, so it is built first and its Join can be used in ui_'s initializer, and it
// is destroyed after the window.
class MainWindowTest : public ::testing::Test {
 protected:
  // Stops the test before its body runs if the window was not made, so the bodies may use its
  // handles without checking.
  void SetUp() override { ASSERT_TRUE(ui_.created()); }
  TempDir tmp_;
  TestWindow ui_{tmp_.Join("list_log.txt")};
};

// Checks the main window's class, caption, frame styles, size, centring and class brush and icon
// against the description.
TEST_F(MainWindowTest, WindowFollowsTheDescription) {
  HWND main = ui_.window().hwnd();
  EXPECT_EQ(ClassName(main), win32::kMainWindowClass);
  EXPECT_EQ(WindowText(main),
            std::string(ui::kCaptionStart.gbk) + std::string(ui::kSupportContact));
  const LONG style = Style(main);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0) << "fixed frame, no maximise box";
  EXPECT_EQ(::GetWindowLongA(main, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_TRUE(::IsWindowVisible(main));
  EXPECT_FALSE(::IsIconic(main));

  RECT outer;
  ASSERT_TRUE(::GetWindowRect(main, &outer));
  EXPECT_EQ(outer.right - outer.left, ui::kWindowOuterWidth);
  EXPECT_EQ(outer.bottom - outer.top, ui::kWindowOuterHeight);
  // Centred with integer halving: a 1920-pixel screen and a 500-pixel window give a left edge of
  // 710.
  EXPECT_EQ(outer.left, (::GetSystemMetrics(SM_CXSCREEN) - ui::kWindowOuterWidth) / 2);
  EXPECT_EQ(outer.top, (::GetSystemMetrics(SM_CYSCREEN) - ui::kWindowOuterHeight) / 2);

  // Class brushes given as a system colour are stored as the colour index plus one.
  EXPECT_EQ(::GetClassLongPtrA(main, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  EXPECT_NE(::GetClassLongPtrA(main, GCLP_HICON), 0) << "the icon resource is linked in";
}

TEST_F(MainWindowTest, ControlsFollowTheDescription) {
  HWND main = ui_.window().hwnd();
  const auto font = reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT));
  // Walks every entry of the description, whatever its kind.
  for (const ui::ControlDescription& c : ui::kControls) {
    SCOPED_TRACE(std::string(c.name.utf8));
    HWND control = ui_.Control(c.name);
    // Only edits, labels and buttons have a window; Control must give null for every other kind.
    const bool has_window = c.kind == ui::ControlKind::kEdit || c.kind == ui::ControlKind::kLabel ||
                            c.kind == ui::ControlKind::kButton;
    ASSERT_EQ(control != nullptr, has_window);
    if (!has_window) continue;  // the drop object and the common dialog have no visible part

    EXPECT_EQ(::GetParent(control), main);
    EXPECT_EQ(::GetDlgCtrlID(control), win32::ControlId(c.name));
    // The expected class follows from the kind, and is compared with the reported name ignoring
    // case.
    const char* expected_class = c.kind == ui::ControlKind::kEdit    ? "Edit"
                                 : c.kind == ui::ControlKind::kLabel ? "Static"
                                                                     : "Button";
    EXPECT_EQ(_stricmp(ClassName(control).c_str(), expected_class), 0) << ClassName(control);
    RECT r;
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.right - r.left, c.width);
    EXPECT_EQ(r.bottom - r.top, c.height);
    // The entry at index 5 is picked out by the address of its name: its expected text is
    // kDefaultSignatureText, not its initial_text.
    const std::string text(&c.name == &ui::kControls[5].name ? ui::kDefaultSignatureText
                                                             : c.initial_text.gbk);
    EXPECT_EQ(WindowText(control), text);
    EXPECT_EQ(::IsWindowVisible(control) != FALSE, c.visible);
    EXPECT_TRUE(::IsWindowEnabled(control));
    EXPECT_EQ((Style(control) & WS_TABSTOP) != 0, c.tab_stop);
    // Every control must carry the stock GUI font, compared as the handle WM_GETFONT returns.
    EXPECT_EQ(::SendMessageA(control, WM_GETFONT, 0, 0), static_cast<LRESULT>(font));
  }
}

TEST_F(MainWindowTest, KindsOfControlHaveTheirLook) {
  for (const ui::LocalText& name : {ui::kResultsBox, ui::kSignatureBox}) {
    SCOPED_TRACE(std::string(name.utf8));
    HWND box = ui_.Control(name);
    const LONG style = Style(box);
    // WS_BORDER is not asked here: the edit control takes it over and draws the line itself.
    EXPECT_EQ(style & (ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN),
              ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN);
    // Wraps at the right edge, no scroll bars, editable, plain, selection hidden without focus.
    EXPECT_EQ(style & (ES_AUTOHSCROLL | WS_HSCROLL | WS_VSCROLL | ES_READONLY | ES_PASSWORD |
                       ES_UPPERCASE | ES_LOWERCASE | ES_NOHIDESEL | ES_CENTER | ES_RIGHT),
              0);
    EXPECT_EQ(::GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
    // Both start at 1, so only a reply that writes 0 into each passes as an empty selection at the
    // start.
    DWORD start = 1, end = 1;
    ::SendMessageA(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
  }
  // SS_TYPEMASK isolates the static's type, so SS_LEFT, whose value is 0, can be told from the
  // other types.
  EXPECT_EQ(Style(ui_.Control(ui::kHeadingLabel)) & (SS_TYPEMASK | SS_CENTERIMAGE),
            SS_LEFT | SS_CENTERIMAGE);
  EXPECT_EQ(Style(ui_.Control(ui::kDropLabel)) & (SS_TYPEMASK | SS_CENTERIMAGE),
            SS_CENTER | SS_CENTERIMAGE);
  EXPECT_EQ(Style(ui_.Control(ui::kStartButton)) & BS_TYPEMASK, BS_PUSHBUTTON) << "not default";
}

// Sends WM_CTLCOLORSTATIC straight to the main window with a screen-compatible memory DC, then
// reads back the brush it returns and the colours it set on the DC; the DC is deleted at the end.
TEST_F(MainWindowTest, DropLabelIsPinkAndTheHeadingHasTheWindowsBackground) {
  HDC dc = ::CreateCompatibleDC(nullptr);
  struct Case {
    const ui::LocalText& label;
    COLORREF colour;
  };
  const Case cases[] = {
      {ui::kDropLabel, RGB(255, 128, 192)},
      {ui::kHeadingLabel, ::GetSysColor(COLOR_BTNFACE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label.utf8));
    const auto brush = reinterpret_cast<HBRUSH>(
        ::SendMessageA(ui_.window().hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                       reinterpret_cast<LPARAM>(ui_.Control(c.label))));
    LOGBRUSH fill = {};
    // GetObjectA returns the bytes written, so a full LOGBRUSH shows the returned handle is a
    // brush.
    ASSERT_EQ(::GetObjectA(brush, sizeof fill, &fill), static_cast<int>(sizeof fill));
    EXPECT_EQ(fill.lbColor, c.colour);
    EXPECT_EQ(::GetBkColor(dc), c.colour);
    EXPECT_EQ(::GetTextColor(dc), RGB(0, 0, 0));
  }
  ::DeleteDC(dc);
}

TEST_F(MainWindowTest, TabMovesTheFocusThroughTheControlsAndEnterStillBreaksALine) {
  HWND signatures = ui_.Control(ui::kSignatureBox);
  HWND start = ui_.Control(ui::kStartButton);
  HWND results = ui_.Control(ui::kResultsBox);
  ::SetForegroundWindow(ui_.window().hwnd());
  // PumpUntil dispatches messages until focus reaches the signature box, where the window puts it
  // once it is in the foreground.
  ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == signatures; }));
  // The user ends a new signature with a stray Tab: it must not become part of the line.
  const std::string typed = std::string(ui::kDefaultSignatureText) + "\r\neval(";
  ::SetWindowTextA(signatures, typed.c_str());
  ::SendMessageA(signatures, EM_SETSEL, typed.size(), typed.size());

  struct Step {
    bool shift;
    HWND focus;
  };
  // Tab goes signatures, start, results and back to signatures; Shift+Tab walks the same ring
  // backwards.
  const Step steps[] = {{false, start},  {false, results}, {false, signatures},
                        {true, results}, {true, start},    {true, signatures}};
  for (const Step& step : steps) {
    PressKey(VK_TAB, step.shift);
    // The pointer difference gives the index of the step that failed.
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == step.focus; })) << "step " << &step - steps;
  }
  // The text is unchanged, so none of the six Tabs was typed into a box.
  EXPECT_EQ(WindowText(signatures), typed);
  EXPECT_EQ(WindowText(results), "");

  // Enter breaks the line where the caret is, in both boxes.
  for (HWND box : {signatures, results}) {
    ::SetFocus(box);
    // The caret is put at the end, so Enter must append exactly CRLF.
    const std::string before = WindowText(box);
    ::SendMessageA(box, EM_SETSEL, before.size(), before.size());
    PressKey(VK_RETURN);
    EXPECT_TRUE(PumpUntil([&] { return WindowText(box) == before + "\r\n"; })) << WindowText(box);
  }
}

// Text the user typed and the caret in its middle must not decide where appended results go.
TEST_F(MainWindowTest, WorkerAppendsAtTheEndNotUndoable) {
  HWND results = ui_.Control(ui::kResultsBox);
  ::SetWindowTextA(results, "typed by the user");
  ::SendMessageA(results, EM_SETSEL, 3, 3);  // the caret somewhere in the middle
  const std::string gbk_path = std::string("\r\nC:\\") + testing_win32::kTools + "\\a.php";
  // AppendToResults only gathers text; the box still holds the user's text until FlushResults
  // runs.
  RunOnWorker([&] {
    ui_.front_end().AppendToResults(gbk_path);
    ui_.front_end().AppendToResults("\r\nC:\\b.php");
  });
  // Gathered, then shown in one edit.
  EXPECT_EQ(WindowText(results), "typed by the user");
  RunOnWorker([&] { ui_.front_end().FlushResults(); });
  const std::string expected = "typed by the user" + gbk_path + "\r\nC:\\b.php";
  EXPECT_EQ(WindowText(results), expected);
  DWORD start = 0, end = 0;
  ::SendMessageA(results, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, end);
  // Caret positions count characters, so the end is taken as the UTF-16 length, not as the byte
  // size of expected.
  EXPECT_EQ(end, static_cast<DWORD>(::GetWindowTextLengthW(results))) << "caret after the text";
  // The flushed append must leave nothing for EM_CANUNDO to undo.
  EXPECT_FALSE(::SendMessageA(results, EM_CANUNDO, 0, 0));
}

TEST_F(MainWindowTest, ResultsBoxTakesMoreThanTheDefault32KiB) {
  // Each line is 9 + 90 + 4 = 103 bytes; 330 of them make 33,990, past the 32,768 an edit control
  // takes by default.
  const std::string line = "\r\nC:\\www\\" + std::string(90, 'x') + ".php";
  std::string expected;
  for (int i = 0; i < 330; ++i) {  // about 34,000 bytes
    ui_.front_end().AppendToResults(line);
    expected += line;
    // Flushes at i = 0, 100, 200 and 300, then once more after the loop for the rest.
    if (i % 100 == 0) ui_.front_end().FlushResults();
  }
  ui_.front_end().FlushResults();
  EXPECT_EQ(WindowText(ui_.Control(ui::kResultsBox)), expected);
}

TEST_F(MainWindowTest, SignatureTextIsReadAfreshAndEveryChangeMovesTheRevision) {
  HWND box = ui_.Control(ui::kSignatureBox);
  Text read;
  RunOnWorker([&] { read = ui_.front_end().ReadSignatureText(); });
  EXPECT_EQ(read, ui::kDefaultSignatureText);

  // The revision is read before each kind of change and must differ after it: a text set from
  // outside, a replaced selection and a single character.
  uint64_t revision = ui_.front_end().SignatureRevision();
  const std::string gbk_signature = std::string(testing_win32::kTools) + "eval(";
  ::SetWindowTextA(box, gbk_signature.c_str());
  EXPECT_NE(ui_.front_end().SignatureRevision(), revision) << "set from outside";
  revision = ui_.front_end().SignatureRevision();
  ::SendMessageA(box, EM_SETSEL, 0, 0);
  ::SendMessageA(box, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("x\r\n"));
  EXPECT_NE(ui_.front_end().SignatureRevision(), revision) << "typed";
  revision = ui_.front_end().SignatureRevision();
  ::SendMessageA(box, WM_CHAR, 'y', 0);  // at the caret, after the insertion
  EXPECT_NE(ui_.front_end().SignatureRevision(), revision) << "a key";

  RunOnWorker([&] { read = ui_.front_end().ReadSignatureText(); });
  EXPECT_EQ(read, "x\r\ny" + gbk_signature);
}

// After DestroyWindow the front end reports closed, reads an empty signature, and takes appends
// and flushes without a window.
TEST_F(MainWindowTest, DestroyedWindowIsClosedAndReadsAsEmpty) {
  EXPECT_FALSE(ui_.front_end().IsClosed());
  ::DestroyWindow(ui_.window().hwnd());
  EXPECT_TRUE(ui_.front_end().IsClosed());
  EXPECT_EQ(ui_.front_end().ReadSignatureText(), "");
  ui_.front_end().AppendToResults("\r\nC:\\a.php");  // nothing to add to, and no crash
  ui_.front_end().FlushResults();
}

// Watches for the notice box from another thread, reads it and presses OK.
struct SeenNotice {
  bool found = false;
  std::string caption, text;
  // Each flag is sampled at the moment the visible box is found, before OK is posted.
  bool has_ok = false, has_cancel = false, has_owner = false, main_enabled = false;
};

// Polls every 10 ms, up to 3000 times, for a visible dialog-class window with the notice caption,
// records what it shows and the main window's state, then posts OK; posting does not wait on the
// thread that shows the box.
SeenNotice AnswerNotice(HWND main) {
  SeenNotice seen;
  const std::string caption(ui::kNoticeCaption.gbk);
  for (int i = 0; i < 3000 && !seen.found; ++i) {
    HWND box = ::FindWindowA("#32770", caption.c_str());
    if (box == nullptr || !::IsWindowVisible(box)) {
      ::Sleep(10);
      continue;
    }
    seen.found = true;
    seen.caption = WindowText(box);
    seen.text = WindowText(::GetDlgItem(box, 0xFFFF));  // the message text's static
    seen.has_ok = ::GetDlgItem(box, IDOK) != nullptr;
    seen.has_cancel = ::GetDlgItem(box, IDCANCEL) != nullptr;
    seen.has_owner = ::GetWindow(box, GW_OWNER) != nullptr;
    seen.main_enabled = ::IsWindowEnabled(main) != FALSE;
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
  return seen;
}

// A notice shown on the UI thread disables the main window while it is up; one shown from a worker
// leaves it enabled.
TEST_F(MainWindowTest, NoticeBoxIsTaskModalForItsOwnThreadOnly) {
  HWND main = ui_.window().hwnd();
  const Text completion(kScanCompleteNotice.gbk);
  const Text no_folder(ui::kNoFolderNotice.gbk);
  struct Case {
    const char* thread;
    const Text& text;
    bool main_enabled;
  };
  const Case cases[] = {{"the UI thread", no_folder, false}, {"a worker", completion, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread);
    SeenNotice seen;
    // Started before the notice is shown, so a show call that waits on the box ends when the
    // watcher posts OK.
    std::thread watcher([&] { seen = AnswerNotice(main); });
    // main_enabled also chooses the thread: the case expecting an enabled window shows its notice
    // from a worker.
    if (c.main_enabled) {
      RunOnWorker([&] { win32::ShowNoticeBox(c.text); });
    } else {
      win32::ShowNoticeBox(c.text);
    }
    watcher.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.caption, ui::kNoticeCaption.gbk);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_TRUE(seen.has_ok);
    EXPECT_FALSE(seen.has_cancel);
    EXPECT_FALSE(seen.has_owner);
    EXPECT_EQ(seen.main_enabled, c.main_enabled);
    EXPECT_TRUE(::IsWindowEnabled(main)) << "enabled again once the notice is closed";
  }
}

// Refuses, on this thread, to make the start button, as a system out of window resources would.
class StartButtonCannotBeMade {
 public:
  // The CBT hook covers only the current thread, so windows made on other threads are untouched;
  // hooked tells whether SetWindowsHookExA succeeded.
  StartButtonCannotBeMade()
      : hook_(::SetWindowsHookExA(WH_CBT, &Refuse, nullptr, ::GetCurrentThreadId())) {}
  ~StartButtonCannotBeMade() { ::UnhookWindowsHookEx(hook_); }
  bool hooked() const { return hook_ != nullptr; }

 private:
  // On HCBT_CREATEWND for a child window whose hMenu, which holds a child's control ID, equals the
  // start button's ID, returning 1 makes its creation fail; every other event is passed on.
  static LRESULT CALLBACK Refuse(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) {
      const CREATESTRUCTA* create = reinterpret_cast<const CBT_CREATEWNDA*>(lparam)->lpcs;
      if ((create->style & WS_CHILD) != 0 &&
          reinterpret_cast<INT_PTR>(create->hMenu) == win32::ControlId(ui::kStartButton)) {
        return 1;
      }
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  }
  HHOOK hook_;
};

// Opening the main window while the start button cannot be made must return false, show an error
// box that stays until the user closes it, and leave no quit message queued.
TEST(FailedStart, ErrorBoxStaysUpUntilTheUserClosesIt) {
  // 无法创建主窗口
  const std::string text = "\xce\xde\xb7\xa8\xb4\xb4\xbd\xa8\xd6\xf7\xb4\xb0\xbf\xda";
  bool found = false, still_up = false;
  std::string shown;
  // Stands in for the user: finds the box captioned Quarnel, reads its text, waits half a second,
  // checks it is still up, then posts OK.
  std::thread user([&] {
    for (int i = 0; i < 3000 && !found; ++i) {
      HWND box = ::FindWindowA("#32770", "Quarnel");
      if (box == nullptr || !::IsWindowVisible(box)) {
        ::Sleep(10);
        continue;
      }
      found = true;
      shown = WindowText(::GetDlgItem(box, 0xFFFF));
      ::Sleep(500);  // reading it
      still_up = ::IsWindow(box) && ::IsWindowVisible(box);
      ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
  });
  win32::MainWindow window;
  win32::MainWindow::Handlers handlers;
  handlers.on_destroyed = [] { ::PostQuitMessage(0); };  // as the program's
  // Starts as true, so the check below passes only if OpenMainWindow returned false.
  bool opened = true;
  {
    // The hook is removed as soon as this scope ends, before the user thread is joined.
    StartButtonCannotBeMade refusal;
    ASSERT_TRUE(refusal.hooked());
    opened = win32::OpenMainWindow(window, ::GetModuleHandleA(nullptr), std::move(handlers));
  }
  user.join();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(found);
  EXPECT_TRUE(still_up) << "the box closed by itself";
  EXPECT_EQ(shown, text);
  MSG quit;
  // on_destroyed posts a quit when the window is destroyed; PM_REMOVE takes any queued WM_QUIT so
  // it cannot reach a later test.
  EXPECT_FALSE(::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a quit is pending";
}

}  // namespace
}  // namespace quarnel
