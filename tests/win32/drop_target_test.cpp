// 拖放对象1 through its IDropTarget: what a drag is offered, which effect it shows, which events a
// drop raises in which order, and the answer that nothing was dropped.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/win32/fake_data_object.h"
#include "tests/win32/win32_test_util.h"
#include "ui/win32/drop_target.h"
#include "ui/win32/main_window.h"

namespace quarnel {
namespace {

using testing_win32::FakeDataObject;

// Tests the drop target from the OLE side. Each test wraps a win32::DropTarget in Target, which
// records every raised event as "kind:text", then drives DragEnter, DragOver and Drop with a
// FakeDataObject filled for the case. The settings decide which formats count: kDropObjectSettings
// takes text, HTML and files but no URL, while with every flag on HTML replaces text and URL comes
// before files. Held keys and the source's allowed effects pick the shown effect through
// DropEffectFor. Every drop answers E_FAIL with DROPEFFECT_NONE, whatever events it raised.
constexpr DWORD kAll = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

TEST(DropEffectFor, ReachesTheRulesWithOlesKeysAndEffects) {
  // The rules have their own table test; this is the mapping of each key and effect bit.
  EXPECT_EQ(win32::DropEffectFor(MK_CONTROL, kAll), static_cast<DWORD>(DROPEFFECT_COPY));
  // Control asks for copy; when the source allows only move, the result is none rather than a
  // fallback to move.
  EXPECT_EQ(win32::DropEffectFor(MK_CONTROL, DROPEFFECT_MOVE), static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(win32::DropEffectFor(MK_SHIFT, kAll), static_cast<DWORD>(DROPEFFECT_MOVE));
  // With no keys and copy not allowed, move wins over link.
  EXPECT_EQ(win32::DropEffectFor(0, DROPEFFECT_MOVE | DROPEFFECT_LINK),
            static_cast<DWORD>(DROPEFFECT_MOVE));
  // Mouse buttons and Alt do not count.
  EXPECT_EQ(win32::DropEffectFor(MK_LBUTTON | MK_ALT, DROPEFFECT_LINK),
            static_cast<DWORD>(DROPEFFECT_LINK));
  EXPECT_EQ(win32::DropEffectFor(0, DROPEFFECT_NONE), static_cast<DWORD>(DROPEFFECT_NONE));
}

// A drop target with every event recorded, as "kind:text".
class Target {
 public:
  // Each callback captures this and appends to events_, so the Target must outlive any drop on its
  // DropTarget; the destructor calls Release once on the pointer Create returned.
  explicit Target(const ui::DropSettings& settings) {
    win32::DropEvents events;
    events.text_received = [this](const Text& t) { events_.push_back("text:" + t); };
    events.html_received = [this](const Text& t) { events_.push_back("html:" + t); };
    events.url_received = [this](const Text& t) { events_.push_back("url:" + t); };
    events.file_received = [this](const Text& t) { events_.push_back("files:" + t); };
    target_ = win32::DropTarget::Create(settings, std::move(events));
  }
  ~Target() { target_->Release(); }

  struct Outcome {
    DWORD shown = 0;        // the effect while dragging
    HRESULT answer = S_OK;  // what Drop told the source
    DWORD dropped = 0;      // the effect Drop reported
    std::vector<std::string> events;
  };

  // Effect is reset to allowed before each call because each call overwrites it. Drop gets the
  // keys without MK_LBUTTON, since the button is up by the time of a drop.
  Outcome Drag(IDataObject* data, DWORD keys = 0, DWORD allowed = kAll) {
    Outcome out;
    events_.clear();
    const POINTL at = {10, 10};
    DWORD effect = allowed;
    target_->DragEnter(data, keys | MK_LBUTTON, at, &effect);
    out.shown = effect;
    effect = allowed;
    target_->DragOver(keys | MK_LBUTTON, at, &effect);
    // The effect shown must not change between entering and moving over the target when keys and
    // data are the same.
    EXPECT_EQ(effect, out.shown);
    effect = allowed;
    out.answer = target_->Drop(data, keys, at, &effect);
    out.dropped = effect;
    out.events = events_;
    return out;
  }

  win32::DropTarget* get() { return target_; }

 private:
  win32::DropTarget* target_;
  std::vector<std::string> events_;
};

struct DataCase {
  const char* name;
  bool text, html, url;
  std::vector<std::string> files;  // none: no CF_HDROP
  DWORD shown;
  std::vector<std::string> events;
};

// The URL is added only under its registered name, so the target must look it up by that name and
// not by a standard clipboard format.
void Fill(const DataCase& c, FakeDataObject* data) {
  if (c.text) data->AddText(CF_TEXT, "plain");
  if (c.html) data->AddRegisteredText("HTML Format", "<b>x</b>");
  if (c.url) data->AddRegisteredText("UniformResourceLocator", "http://example.com/");
  if (!c.files.empty()) data->AddFiles(c.files);
}

TEST(DropTarget, TheWindowsSettingsAcceptTextHtmlAndFilesButNoUrl) {
  Target target(ui::kDropObjectSettings);
  const std::vector<std::string> none;
  // Two items arrive as one event with each path followed by CRLF, while a single item has no
  // trailing break. A URL next to files is ignored and the files are still copied.
  const DataCase cases[] = {
      {"one folder", false, false, false, {"C:\\www"}, DROPEFFECT_COPY, {"files:C:\\www"}},
      {"two items",
       false,
       false,
       false,
       {"C:\\a", "C:\\b"},
       DROPEFFECT_COPY,
       {"files:C:\\a\r\nC:\\b\r\n"}},
      {"text only", true, false, false, {}, DROPEFFECT_COPY, {"text:plain"}},
      {"text with html", true, true, false, {}, DROPEFFECT_COPY, {"html:<b>x</b>"}},
      {"url only", false, false, true, {}, DROPEFFECT_NONE, {}},
      {"url and files", false, false, true, {"C:\\www"}, DROPEFFECT_COPY, {"files:C:\\www"}},
      {"text, url and files",
       true,
       false,
       true,
       {"C:\\www"},
       DROPEFFECT_COPY,
       {"text:plain", "files:C:\\www"}},
      {"nothing known", false, false, false, {}, DROPEFFECT_NONE, {}},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataObject data;
    Fill(c, &data);
    // One Target serves every case, so Drag clearing events_ is what keeps one case's events out
    // of the next.
    const Target::Outcome out = target.Drag(&data);
    EXPECT_EQ(out.shown, c.shown);
    EXPECT_EQ(out.events, c.events);
    // Whatever happened, the source hears that nothing was dropped.
    EXPECT_EQ(out.answer, E_FAIL);
    EXPECT_EQ(out.dropped, static_cast<DWORD>(DROPEFFECT_NONE));
  }
}

TEST(DropTarget, EventsComeInTheirOrderWithEverythingOn) {
  Target target({true, true, true, true});
  // With HTML present the text event is not raised. The URL event comes between the text or HTML
  // event and the files event.
  const DataCase cases[] = {
      {"all four",
       true,
       true,
       true,
       {"C:\\w"},
       DROPEFFECT_COPY,
       {"html:<b>x</b>", "url:http://example.com/", "files:C:\\w"}},
      {"no html",
       true,
       false,
       true,
       {"C:\\w"},
       DROPEFFECT_COPY,
       {"text:plain", "url:http://example.com/", "files:C:\\w"}},
      {"url only", false, false, true, {}, DROPEFFECT_COPY, {"url:http://example.com/"}},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataObject data;
    Fill(c, &data);
    EXPECT_EQ(target.Drag(&data).events, c.events);
  }
}

TEST(DropTarget, HeldKeysDecideTheEffectAndANoneEffectDropsNothing) {
  Target target(ui::kDropObjectSettings);
  FakeDataObject data;
  data.AddFiles({"C:\\www"});
  struct Case {
    const char* name;
    DWORD keys, allowed, shown;
    bool raised;
  };
  // An event fires exactly when the shown effect is not none, so the held keys can suppress the
  // drop entirely.
  const Case cases[] = {
      {"shift: move, yet the source keeps it", MK_SHIFT, kAll, DROPEFFECT_MOVE, true},
      {"ctrl: copy", MK_CONTROL, kAll, DROPEFFECT_COPY, true},
      {"ctrl and shift: nothing", MK_CONTROL | MK_SHIFT, kAll, DROPEFFECT_NONE, false},
      {"shift where only copy is allowed", MK_SHIFT, DROPEFFECT_COPY, DROPEFFECT_NONE, false},
      {"a source that allows nothing", 0, DROPEFFECT_NONE, DROPEFFECT_NONE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Target::Outcome out = target.Drag(&data, c.keys, c.allowed);
    EXPECT_EQ(out.shown, c.shown);
    EXPECT_EQ(out.events.size(), c.raised ? 1u : 0u);
    EXPECT_EQ(out.answer, E_FAIL);
    EXPECT_EQ(out.dropped, static_cast<DWORD>(DROPEFFECT_NONE));
  }
}

// The wide CF_HDROP path is converted to GBK bytes and compared with the byte constants from the
// test utilities.
TEST(DropTarget, WidePathsFromTheFileManagerArriveAsGbkBytes) {
  Target target(ui::kDropObjectSettings);
  FakeDataObject data;
  data.AddWideFiles({L"C:\\\x5DE5\x5177\\\x6DFA"});  // C:\工具\淺
  const std::string expected =
      std::string("files:C:\\") + testing_win32::kTools + "\\" + testing_win32::kShallow;
  EXPECT_EQ(target.Drag(&data).events, std::vector<std::string>{expected});
}

TEST(DropTarget, AWindowIsRegisteredOnceAndNotWithoutOle) {
  HWND window = ::CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // OLE allows one registration per window: registering again fails for the same target and for a
  // second one. RegisterDragDrop confirms this with DRAGDROP_E_ALREADYREGISTERED until
  // RevokeDropWindow frees the window.
  Target first(ui::kDropObjectSettings);
  Target second(ui::kDropObjectSettings);
  ASSERT_TRUE(first.get()->RegisterDropWindow(window));
  EXPECT_FALSE(first.get()->RegisterDropWindow(window));
  EXPECT_FALSE(second.get()->RegisterDropWindow(window)) << "OLE keeps the first registration";
  EXPECT_EQ(::RegisterDragDrop(window, second.get()), DRAGDROP_E_ALREADYREGISTERED);
  first.get()->RevokeDropWindow();
  EXPECT_EQ(::RegisterDragDrop(window, second.get()), S_OK);
  ::RevokeDragDrop(window);
  ::DestroyWindow(window);

  // Starting at true means a false result can only come from RegisterDropWindow on the thread. The
  // join orders that write before the read.
  bool registered = true;
  std::thread no_ole([&] {  // a thread that never initialised OLE
    HWND w = ::CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    Target target(ui::kDropObjectSettings);
    registered = target.get()->RegisterDropWindow(w);
    ::DestroyWindow(w);
  });
  no_ole.join();
  EXPECT_FALSE(registered);
}

}  // namespace
}  // namespace quarnel
