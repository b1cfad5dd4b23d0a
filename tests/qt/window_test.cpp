// The desktop window on the offscreen platform: its description, drops sent as real drag-and-drop
// events through the window's QWindow (so Qt picks the target widget as for a real drag), the
// start button, scans with their results, log and notice, and closing the window mid-scan.
#include <thread>

#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtTest>

#include "engine/base/local_text.h"
#include "engine/platform/platform.h"
#include "tests/test_util.h"
#include "ui/common/window_description.h"
#include "ui/qt/drop_object.h"
#include "ui/qt/main_window.h"

namespace quarnel::ui {
namespace {

using testing_util::ReadBytes;
using testing_util::ReadOrder;
using testing_util::TempDir;

// Converts raw UTF-8 bytes to a QString with the length given explicitly, so a view that is not
// NUL-terminated works too; bytes that are not valid UTF-8 come out as replacement characters.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
// A LocalText is compared and shown through its UTF-8 bytes only.
QString Q(const LocalText& t) { return Q(t.utf8); }

// Everything the window did outside itself.
struct Outside {
  // Each call the window made to show_modal_notice, in order. The window's own completion notices
  // are QMessageBox children and are found by Notices instead.
  QList<QPair<QString, QString>> modal_notices;  // caption, text
  // Each path the window asked open_with_shell to open, in order; nothing is really opened.
  std::vector<Text> opened;
};

// What a drag and its drop answered. For a move, the action is what Qt hands the platform for the
// source: the event's action when it was accepted, none otherwise. For the drop, both as set.
struct DragAnswers {
  bool enter_accepted = false;
  Qt::DropAction enter_action = Qt::IgnoreAction;
  bool move_accepted = false;
  // Left as IgnoreAction whenever the move was refused, whatever action the event still carries.
  Qt::DropAction move_action = Qt::IgnoreAction;
  bool drop_accepted = false;
  Qt::DropAction drop_action = Qt::IgnoreAction;
};

// keys are held on entry, later_keys while moving and at the drop.
DragAnswers DragAndDrop(QWidget* window, const QMimeData& data, QPoint pos, Qt::DropActions allowed,
                        Qt::KeyboardModifiers keys, Qt::KeyboardModifiers later_keys) {
  // Events go to the window's QWindow rather than to a widget, so Qt finds the child widget under
  // pos itself, as it would for a real drag.
  QWindow* target = window->windowHandle();
  DragAnswers answers;
  // Entry uses keys while the move and drop use later_keys, so a row can hold modifiers on entry
  // and let go of them before the drop.
  QDragEnterEvent enter(pos, allowed, &data, Qt::LeftButton, keys);
  QCoreApplication::sendEvent(target, &enter);
  answers.enter_accepted = enter.isAccepted();
  answers.enter_action = enter.dropAction();
  // The move and the drop both land one pixel right of and below pos, so the move is a real change
  // of place after entry.
  QDragMoveEvent move(pos + QPoint(1, 1), allowed, &data, Qt::LeftButton, later_keys);
  QCoreApplication::sendEvent(target, &move);
  answers.move_accepted = move.isAccepted();
  answers.move_action = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
  QDropEvent drop(QPointF(pos + QPoint(1, 1)), allowed, &data, Qt::LeftButton, later_keys);
  QCoreApplication::sendEvent(target, &drop);
  answers.drop_accepted = drop.isAccepted();
  answers.drop_action = drop.dropAction();
  return answers;
}

// Each path becomes a file URL. The data is heap-owned so that the caller keeps it alive across
// the whole drag, which only borrows it.
std::unique_ptr<QMimeData> Files(const QStringList& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const QString& path : paths) urls.push_back(QUrl::fromLocalFile(path));
  data->setUrls(urls);
  return data;
}

// The visible completion notices of a window.
QList<QMessageBox*> Notices(QWidget* window) {
  QList<QMessageBox*> boxes;
  // findChildren also finds notices that were closed but not yet deleted, so only the visible ones
  // count.
  for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
    if (box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

// Example: "old\r\n/a\r\n/b" gives {"/a", "/b"}. The first find lands at 3, the record starts at 5
// and ends at the next "\r\n" at 7; the last record runs to the end. Bytes before the first "\r\n"
// are dropped, and a log without any "\r\n" gives no records.
std::vector<std::string> LogRecords(const std::string& log) {
  // Every record is "\r\n" + path; splitting at "\r\n" leaves an empty first piece.
  std::vector<std::string> records;
  size_t at = 0;
  while ((at = log.find("\r\n", at)) != std::string::npos) {
    at += 2;
    const size_t next = log.find("\r\n", at);
    records.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
  }
  return records;
}

// A text box of the window as it is made: wrapped, no scroll bars, black on white, caret at
// the start. Fails the current test where it differs.
void CheckTextBoxLooks(QPlainTextEdit* box) {
  // A failing QCOMPARE returns only from this function, so the caller must check
  // QTest::currentTestFailed afterwards.
  QCOMPARE(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(box->frameShape(), QFrame::Box);
  QCOMPARE(box->frameShadow(), QFrame::Plain);
  QCOMPARE(box->lineWidth(), 1);
  QVERIFY(!box->isReadOnly());
  QCOMPARE(box->palette().color(QPalette::Base), QColor(Qt::white));
  QCOMPARE(box->palette().color(QPalette::Text), QColor(Qt::black));
  QCOMPARE(box->textCursor().position(), 0);
  QVERIFY(!box->textCursor().hasSelection());
}

}  // namespace

// One window is made fresh for each test function by init and deleted by cleanup. The helpers find
// controls by their object names from the window description and drive them through QTest's mouse
// and key events.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // A shown window whose log, notices and "open" stay inside the test.
  MainWindow* NewWindow() {
    WindowOptions options;
    options.platform = &Platform::Default();
    options.log_path = log_path_;
    // Notices and "open" requests are recorded in outside_ instead of being shown or run, so a
    // test can check them without a modal loop blocking it.
    options.show_modal_notice = [this](QWidget*, const QString& caption, const QString& text) {
      outside_.modal_notices.push_back({caption, text});
    };
    options.open_with_shell = [this](const Text& path) { outside_.opened.push_back(path); };
    // window_ is a QPointer, so it becomes null once a closed window deletes itself. The closing
    // tests wait on that.
    window_ = new MainWindow(std::move(options));
    // The link is kept apart from the window so that cleanup and the closing tests can still ask
    // about running scans after the window is gone.
    link_ = window_->link();
    window_->show();
    // qFatal, because QVERIFY cannot return a value from a function that returns a pointer.
    if (!QTest::qWaitForWindowExposed(window_)) qFatal("window not exposed");
    return window_;
  }

  template <class T = QWidget>
  T* Control(const LocalText& name) {
    // Null when no child of that type has the name.
    return window_->findChild<T*>(Q(name));
  }

  QPlainTextEdit* Results() { return Control<QPlainTextEdit>(kResultsBox); }
  QPlainTextEdit* Signatures() { return Control<QPlainTextEdit>(kSignatureBox); }
  // A real mouse click, so the start goes through the button's clicked signal as it would for a
  // user.
  void PressStart() { QTest::mouseClick(Control<QPushButton>(kStartButton), Qt::LeftButton); }

  // The point (300, 150) is the same spot the drops table uses for the drop label.
  void DropFolder(const std::string& folder) {
    const auto data = Files({QString::fromStdString(folder)});
    DragAndDrop(window_, *data, QPoint(300, 150), Qt::CopyAction | Qt::MoveAction, Qt::NoModifier,
                Qt::NoModifier);
    // Confirms the drop reached the window before the test goes on to press start.
    QCOMPARE(window_->dropped_path(), folder);
  }

  // Closes every completion notice as it comes until n have been closed.
  void CloseNotices(int n) {
    // Waits for at least one visible notice, then clicks OK on all of those now visible. A pass
    // can close more than one, so closed may end above n.
    for (int closed = 0; closed < n;) {
      QTRY_VERIFY(!Notices(window_).isEmpty());
      for (QMessageBox* box : Notices(window_)) {
        box->button(QMessageBox::Ok)->click();
        ++closed;
      }
    }
  }

  std::unique_ptr<TempDir> tmp_;
  std::string log_path_;
  Outside outside_;
  QPointer<MainWindow> window_;
  std::shared_ptr<WindowLink> link_;

 private slots:
  // Runs before each test function: a new temporary folder with the log inside it, cleared records
  // of outside calls, and a new shown window.
  void init() {
    tmp_ = std::make_unique<TempDir>();
    log_path_ = tmp_->Join("list_log.txt");
    outside_ = Outside();
    NewWindow();
  }

  void cleanup() {
    // Deleting a QPointer that is already null does nothing, so this also works after a test that
    // closed the window.
    delete window_;
    // No scan may outlive the test's folders.
    QTRY_COMPARE(link_->TEST_running_scans(), 0);
    // The link goes only after no scan uses it any more, and the temporary folder goes after that.
    link_.reset();
    tmp_.reset();
  }

  void windowDescription() {
    QCOMPARE(window_->size(), QSize(kClientWidth, kClientHeight));
    // Equal minimum and maximum sizes keep the window from being resized.
    QCOMPARE(window_->minimumSize(), window_->maximumSize());
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QCOMPARE(window_->windowTitle(), Q(kCaptionStart) + Q(kSupportContact));
    QCOMPARE(window_->windowTitle(),
             QString::fromUtf8("Quarnel  -使用帮助联系") + Q(kSupportContact));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred by the outer size, frame included, not by the client size checked above.
    QCOMPARE(window_->pos(), QPoint((screen.width() - kWindowOuterWidth) / 2,
                                    (screen.height() - kWindowOuterHeight) / 2));

    for (const ControlDescription& control : kControls) {
      const QString name = Q(control.name);
      // The drop object is a QObject, not a widget, so it has no geometry to compare.
      if (control.kind == ControlKind::kDropObject) {
        QVERIFY2(window_->findChild<DropObject*>(name) != nullptr, qPrintable(name));
        continue;
      }
      if (control.kind == ControlKind::kCommonDialog) continue;  // never used, so never made
      QWidget* widget = window_->findChild<QWidget*>(name);
      QVERIFY2(widget != nullptr, qPrintable(name));
      QCOMPARE(widget->geometry(), QRect(control.left, control.top, control.width, control.height));
      QVERIFY(widget->isVisible());
      // A control is a tab stop exactly when its focus policy is anything other than NoFocus.
      QCOMPARE(widget->focusPolicy() != Qt::NoFocus, control.tab_stop);
      if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), Q(control.initial_text));
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), Q("开始查杀"));
        QVERIFY(!button->isDefault() && !button->autoDefault());
      }
    }

    auto* drop_label = Control<QLabel>(kDropLabel);
    QCOMPARE(drop_label->text(), Q("请拖放检测的文件夹到这里"));
    QCOMPARE(drop_label->alignment(), Qt::AlignCenter);
    QVERIFY(drop_label->autoFillBackground());
    QCOMPARE(drop_label->palette().color(QPalette::Window), QColor(255, 128, 192));
    // Grabbing the label checks that the pink background is really painted, not only set in the
    // palette.
    QCOMPARE(drop_label->grab().toImage().pixelColor(2, 2), QColor(255, 128, 192));
    QCOMPARE(Control<QLabel>(kHeadingLabel)->text(), Q("木马特征字符串"));

    for (QPlainTextEdit* box : {Results(), Signatures()}) {
      CheckTextBoxLooks(box);
      // Stops at the first box that fails, so its message is not buried under a second one.
      if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(Results()->toPlainText(), QString());
    const Text signatures = window_->SignatureText();
    // The box shows the text with "\n" line breaks; SignatureText reads it back with "\r\n", as
    // the next test shows.
    QCOMPARE(signatures.size(), size_t{119});
    QCOMPARE(signatures, Text(kDefaultSignatureText));
    QCOMPARE(Signatures()->toPlainText().split('\n').size(), 8);
  }

  // Return and Shift+Return both read back as "\r\n", even though Shift+Return puts a line
  // separator and not a paragraph break in the document.
  void typedSignaturesReadBackWithCrLf() {
    QPlainTextEdit* box = Signatures();
    const uint64_t before = link_->signature_revision.load();
    box->moveCursor(QTextCursor::End);
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "abc");
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);  // a line separator inside the box
    QTest::keyClicks(box, "a very long signature line that wraps at the edge of the box");
    QCOMPARE(window_->SignatureText(),
             Text(kDefaultSignatureText) +
                 "\r\nabc\r\na very long signature line that wraps at the edge of the box");
    // Editing the box raises the shared revision, which a running scan can check to pick up new
    // signatures.
    QVERIFY(link_->signature_revision.load() > before);
  }

  // The focus cycles from the signature box to the start button, then to the results box and back;
  // Backtab goes the other way. Tab never reaches the text.
  void tabMovesTheFocusAndIsNeverTyped() {
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    QPlainTextEdit* signatures = Signatures();
    QWidget* start = Control(kStartButton);
    QPlainTextEdit* results = Results();
    QCOMPARE(QApplication::focusWidget(), signatures);
    // A new signature ended by a stray Tab.
    signatures->moveCursor(QTextCursor::End);
    QTest::keyClick(signatures, Qt::Key_Return);
    QTest::keyClicks(signatures, "eval(");
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers keys;
      QWidget* focus;
    };
    const Step steps[] = {
        {Qt::Key_Tab, Qt::NoModifier, start},
        {Qt::Key_Tab, Qt::NoModifier, results},
        {Qt::Key_Tab, Qt::NoModifier, signatures},
        {Qt::Key_Backtab, Qt::ShiftModifier, results},
        {Qt::Key_Backtab, Qt::ShiftModifier, start},
        {Qt::Key_Backtab, Qt::ShiftModifier, signatures},
    };
    for (const Step& step : steps) {
      // The key goes to whichever widget has the focus now, as a real keypress would.
      QTest::keyClick(QApplication::focusWidget(), step.key, step.keys);
      QCOMPARE(QApplication::focusWidget(), step.focus);
    }
    // No tab character was typed into the signature box by any of the six presses.
    QCOMPARE(window_->SignatureText(), Text(kDefaultSignatureText) + "\r\neval(");
    QCOMPARE(results->toPlainText(), QString());
    // Enter still breaks a line, in the results box too.
    QTest::keyClick(results, Qt::Key_Return);
    QCOMPARE(results->toPlainText(), QString("\n"));
  }

  // The worker reads the box through the UI thread. QTRY_VERIFY keeps the UI event loop running
  // until the worker is done; joining the thread first would leave that read unanswered.
  void workerReadsTheBoxThroughTheUiThread() {
    Text read;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      WindowFrontEnd front_end(link_, Text());
      read = front_end.ReadSignatureText();
      // Hits gathered, then shown in one edit when the job flushes them.
      front_end.AppendToResults("\r\n/from/worker");
      front_end.AppendToResults("\r\n/and/another");
      front_end.FlushResults();
      done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QCOMPARE(read, Text(kDefaultSignatureText));
    QCOMPARE(Results()->toPlainText(), Q("\n/from/worker\n/and/another"));
    // The flush leaves the caret at the end and the results out of the undo history, so a user
    // cannot undo the hits.
    QVERIFY(Results()->textCursor().atEnd());
    QVERIFY(!Results()->document()->isUndoAvailable());
  }

  void closedLinkAnswersAtOnce() {
    // Once the link is closed, calls from the UI thread must come back at once and not wait for
    // that same thread.
    link_->Close();
    WindowFrontEnd front_end(link_, Text());
    QVERIFY(front_end.IsClosed());
    QCOMPARE(front_end.ReadSignatureText(), Text());  // from the UI thread: would hang if it waited
  }

  void secondRegistrationFails() {
    auto* drop = window_->findChild<DropObject*>(Q(kDropObject));
    // The window's drop object is registered already, so it refuses the same window again and any
    // other window, and leaves the other widget without acceptDrops.
    QVERIFY(!drop->RegisterDropWindow(window_));
    QWidget other;
    QVERIFY(!drop->RegisterDropWindow(&other));
    QVERIFY(!other.acceptDrops());
    DropObject fresh(kDropObjectSettings);
    // A fresh object refuses null and then takes its first real window.
    QVERIFY(!fresh.RegisterDropWindow(nullptr));
    QVERIFY(fresh.RegisterDropWindow(&other));
  }

  void dropActionReachesTheRulesWithQtsKeysAndActions() {
    // The rules have their own table test; this is the mapping of each key and action.
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // Ctrl asks for a copy; when the source allows only a move, the result is IgnoreAction rather
    // than a fallback to the move.
    QCOMPARE(DropActionFor(Qt::ControlModifier, all), Qt::CopyAction);
    QCOMPARE(DropActionFor(Qt::ControlModifier, Qt::MoveAction), Qt::IgnoreAction);
    QCOMPARE(DropActionFor(Qt::ShiftModifier, all), Qt::MoveAction);
    // With no key held, a source that allows no copy gets a move.
    QCOMPARE(DropActionFor(Qt::NoModifier, Qt::MoveAction | Qt::LinkAction), Qt::MoveAction);
    QCOMPARE(DropActionFor(Qt::AltModifier | Qt::MetaModifier, Qt::LinkAction), Qt::LinkAction);
    QCOMPARE(DropActionFor(Qt::NoModifier, Qt::DropActions()), Qt::IgnoreAction);
  }

  void drops_data() {
    QTest::addColumn<QString>("kind");  // which data the drag offers
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("allowed");
    QTest::addColumn<int>("keys");            // held on entry
    QTest::addColumn<int>("later_keys");      // held while moving and at the drop
    QTest::addColumn<bool>("accepted");       // the data, on entry
    QTest::addColumn<int>("effect");          // shown while moving
    QTest::addColumn<QStringList>("events");  // raised by the drop
    const int copy_move = Qt::CopyAction | Qt::MoveAction;
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    const int copy = Qt::CopyAction, move = Qt::MoveAction, no_effect = Qt::IgnoreAction;
    const QPoint label(300, 150), signatures(50, 100), results(100, 300), button(330, 55);
    const QStringList www{"file:/www"};
    // Returns the row by reference so the values can be streamed into it.
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
    row("one folder") << "folder" << label << copy_move << none << none << true << copy << www;
    row("over the signature box") << "folder" << signatures << copy_move << none << none << true
                                  << copy << www;
    row("over the results box") << "folder" << results << copy_move << none << none << true << copy
                                << www;
    row("over the button") << "folder" << button << copy_move << none << none << true << copy
                           << www;
    // Two files come as one file event, each path ended by "\r\n" except the first.
    row("two items") << "two" << label << copy_move << none << none << true << copy
                     << QStringList{"file:/www/a.php\r\n/www/b\r\n"};
    // The URL holds byte 0xB0, which is not UTF-8; the event carries that byte unchanged, shown as
    // \xb0.
    row("name not UTF-8") << "latin1" << label << copy_move << none << none << true << copy
                          << QStringList{"file:/www/\\xb0a"};
    // The web URL is dropped and only the local folder is reported.
    row("file and web URL") << "mixed" << label << copy_move << none << none << true << copy << www;
    row("text") << "text" << label << copy_move << none << none << true << copy
                << QStringList{"text:hello"};
    row("html") << "html" << label << copy_move << none << none << true << copy
                << QStringList{"html:<b>hi</b>"};
    // When both are offered, only the HTML is raised.
    row("text and html") << "text+html" << label << copy_move << none << none << true << copy
                         << QStringList{"html:<b>hi</b>"};
    // A web URL alone is refused at entry, and nothing is raised.
    row("web URL only") << "url" << label << copy_move << none << none << false << no_effect
                        << QStringList{};
    row("nothing known") << "other" << label << copy_move << none << none << false << no_effect
                         << QStringList{};
    row("ctrl") << "folder" << label << copy_move << ctrl << ctrl << true << copy << www;
    row("shift moves, the source keeps it")
        << "folder" << label << copy_move << shift << shift << true << move << www;
    row("source only moves") << "folder" << label << move << none << none << true << move << www;
    // Ctrl and Shift together give no effect, but letting go of both after entry brings back the
    // copy in the next row.
    row("ctrl shift") << "folder" << label << copy_move << (ctrl | shift) << (ctrl | shift) << true
                      << no_effect << QStringList{};
    row("ctrl shift let go after entry")
        << "folder" << label << copy_move << (ctrl | shift) << none << true << copy << www;
    // Ctrl asks for a copy that a move-only source cannot give, so nothing is raised.
    row("ctrl, source only moves")
        << "folder" << label << move << ctrl << ctrl << true << no_effect << QStringList{};
  }

  void drops() {
    QFETCH(QString, kind);
    QFETCH(QPoint, pos);
    QFETCH(int, allowed);
    QFETCH(int, keys);
    QFETCH(int, later_keys);
    QFETCH(bool, accepted);
    QFETCH(int, effect);
    QFETCH(QStringList, events);

    QMimeData data;
    if (kind == "folder") data.setUrls({QUrl::fromLocalFile("/www")});
    if (kind == "two")
      data.setUrls({QUrl::fromLocalFile("/www/a.php"), QUrl::fromLocalFile("/www/b")});
    if (kind == "latin1") data.setUrls({QUrl::fromEncoded("file:///www/%B0a")});
    if (kind == "mixed") data.setUrls({QUrl::fromLocalFile("/www"), QUrl("https://example.com/x")});
    if (kind == "url") data.setUrls({QUrl("https://example.com/x")});
    if (kind == "text" || kind == "text+html") data.setText("hello");
    if (kind == "html" || kind == "text+html") data.setHtml("<b>hi</b>");
    if (kind == "other") data.setData("application/octet-stream", "x");

    auto* drop = window_->findChild<DropObject*>(Q(kDropObject));
    QStringList raised;
    // Each signal gets its own lambda, tagged with the event kind, that appends to raised.
    const auto record = [&raised](const char* what) {
      return [&raised, what](const Text& text) {
        // Bytes 0x80 and up are shown as \xNN, so that a path's exact bytes can be compared.
        QString shown = what;
        for (unsigned char c : text) {
          // Example: byte 0xB0 becomes "\xb0" (base 16, width 2, padded with '0'); bytes below
          // 0x80 are shown as themselves.
          shown += c < 0x80 ? QString(QChar(c)) : QString("\\x%1").arg(c, 2, 16, QChar('0'));
        }
        raised.push_back(shown);
      };
    };
    connect(drop, &DropObject::TextReceived, this, record("text:"));
    connect(drop, &DropObject::HtmlReceived, this, record("html:"));
    connect(drop, &DropObject::UrlReceived, this, record("url:"));
    connect(drop, &DropObject::FileReceived, this, record("file:"));
    window_->OnFileReceived("/before");

    const DragAnswers answers =
        DragAndDrop(window_, data, pos, Qt::DropActions(allowed), Qt::KeyboardModifiers(keys),
                    Qt::KeyboardModifiers(later_keys));
    QCOMPARE(answers.enter_accepted, accepted);
    // The effect column describes the move, so entry is only compared with it when the keys did
    // not change after entry.
    if (keys == later_keys) QCOMPARE(int(answers.enter_action), effect);
    QCOMPARE(answers.move_accepted, effect != Qt::IgnoreAction);
    QCOMPARE(int(answers.move_action), effect);
    // What the source hears: nothing was dropped, so it never deletes a moved original. (A drop
    // of refused data does not reach the window, and keeps Qt's own unaccepted proposal.)
    QVERIFY(!answers.drop_accepted);
    // A move is never reported back to the source, so it can never delete what was dragged.
    QVERIFY(answers.drop_action != Qt::MoveAction);
    if (accepted) QCOMPARE(answers.drop_action, Qt::IgnoreAction);
    QCOMPARE(raised, events);

    // Only a drop of files replaces the folder to scan.
    const bool files = std::any_of(events.begin(), events.end(),
                                   [](const QString& e) { return e.startsWith("file:"); });
    // The path changes exactly when some file event was raised.
    QCOMPARE(window_->dropped_path() != "/before", files);
    QCOMPARE(Results()->toPlainText(), QString());  // a drop shows nothing
  }

  void startWithNothingDropped() {
    // The first press has nothing dropped at all; the second press follows a drop of an empty
    // path. Both must give the same notice and start no scan.
    PressStart();
    window_->OnFileReceived("");
    PressStart();
    const QPair<QString, QString> notice{Q("信息："), Q("请把要检测的目录托到这里")};
    QCOMPARE(outside_.modal_notices, (QList<QPair<QString, QString>>{notice, notice}));
    QCOMPARE(link_->TEST_running_scans(), 0);
  }

  // The default notice is modal, so its call blocks. The zero-delay timer runs inside the notice's
  // own event loop, reads the box and clicks OK so that the call returns.
  void realStartNoticeIsModalWithOneOkButton() {
    // Looked at, then closed, from inside the notice's own event loop.
    QString title, text;
    QMessageBox::StandardButtons buttons;
    qsizetype button_count = 0;
    QMessageBox::Icon icon = QMessageBox::Information;
    Qt::WindowModality modality = Qt::NonModal;
    QTimer::singleShot(0, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      title = box->windowTitle();
      text = box->text();
      buttons = box->standardButtons();
      button_count = box->buttons().size();
      icon = box->icon();
      modality = box->windowModality();
      box->button(QMessageBox::Ok)->click();
    });
    // These are the real window options, not the recording ones built in NewWindow.
    DefaultWindowOptions(Platform::Default())
        .show_modal_notice(window_, Q("信息："), Q("请把要检测的目录托到这里"));
    QCOMPARE(title, Q("信息："));
    QCOMPARE(text, Q("请把要检测的目录托到这里"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(button_count, 1);
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(modality, Qt::ApplicationModal);
  }

  void scanFromWindow() {
    // a.php and sub/c.php hold signatures and b.txt does not, so the expected hits are a and then
    // c, with the subfolder reached.
    const std::string a = tmp_->Write("www/a.php", "<?php eval($_POST['x']);");
    tmp_->Write("www/b.txt", "nothing here");
    const std::string c = tmp_->Write("www/sub/c.php", "@extract($_GET);");
    DropFolder(tmp_->Join("www"));
    PressStart();

    QTRY_COMPARE(Notices(window_).size(), 1);
    QMessageBox* notice = Notices(window_).front();
    QCOMPARE(notice->windowTitle(), Q("信息："));
    QCOMPARE(notice->text(), Q(kScanCompleteNotice));
    QCOMPARE(notice->standardButtons(), QMessageBox::Ok);
    // The completion notice is not modal, unlike the start notice above.
    QCOMPARE(notice->windowModality(), Qt::NonModal);
    QVERIFY(QApplication::activeModalWidget() == nullptr);  // the window stays usable

    QCOMPARE(Results()->toPlainText(), Q("\n" + a + "\n" + c));
    QVERIFY(Results()->textCursor().atEnd());
    QVERIFY(!Results()->document()->isUndoAvailable());
    // The log keeps "\r\n" before each path, while the box shows "\n".
    QCOMPARE(ReadBytes(log_path_), "\r\n" + a + "\r\n" + c);
    QVERIFY(outside_.opened.empty());  // not before the notice is closed

    notice->button(QMessageBox::Ok)->click();
    // The log is opened only after the notice is closed, and only once.
    QTRY_COMPARE(outside_.opened, std::vector<Text>{log_path_});
    QTRY_COMPARE(link_->TEST_running_scans(), 0);
  }

  void namesAreShownAsTheDesktopShowsThemAndLoggedAsTheyAre() {
    // Names in GBK, as archives made on a Chinese Windows leave them: the desktop is told so.
    qputenv("G_FILENAME_ENCODING", "UTF-8,GB18030");
    struct Name {
      std::string bytes;
      QString shown;
    };
    const Name names[] = {
        {"\xb9\xa4\xbe\xdf.php", Q("工具.php")},                  // GBK
        {"\xe4\xb8\xad.php", Q("中.php")},                        // UTF-8
        {"\xff\xfe.php", QString::fromUtf8("\uFFFD\uFFFD.php")},  // neither
    };
    for (const Name& name : names) tmp_->Write("www/" + name.bytes, "eval(");
    DropFolder(tmp_->Join("www"));
    PressStart();
    CloseNotices(1);
    // Unset right after the scan so that later tests see the usual encoding.
    qunsetenv("G_FILENAME_ENCODING");
    QStringList shown = Results()->toPlainText().split('\n');
    std::vector<std::string> logged = LogRecords(ReadBytes(log_path_));
    QStringList expected_shown;
    std::vector<std::string> expected_logged;
    for (const Name& name : names) {
      expected_shown.push_back(Q(tmp_->Join("www/")) + name.shown);
      expected_logged.push_back(tmp_->Join("www/" + name.bytes));
    }
    // Drops the empty piece before the first line break.
    shown.removeFirst();  // before the first line break
    // The listing order is not fixed, so both sides are sorted before they are compared.
    shown.sort();
    expected_shown.sort();
    std::sort(logged.begin(), logged.end());
    std::sort(expected_logged.begin(), expected_logged.end());
    QCOMPARE(shown, expected_shown);
    QCOMPARE(logged, expected_logged);
  }

  void noticesSpeakTheSystemsLanguage() {
    // Qt's translations come with qt6-translations-l10n (scripts/deps.sh qt).
    QTranslator* translator = InstallQtTranslations(QLocale(QLocale::Chinese, QLocale::China));
    QMessageBox box(QMessageBox::NoIcon, Q(kNoticeCaption), Q(kScanCompleteNotice),
                    QMessageBox::Ok);
    const QString ok = box.button(QMessageBox::Ok)->text();
    // The translator is taken out before comparing, so a failure does not leave it installed for
    // later tests.
    if (translator != nullptr) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
    QCOMPARE(ok, Q("确定"));
  }

  void scanOfFolderWithoutFilesStillNoticesAndOpens() {
    tmp_->MakeFolder("empty");
    DropFolder(tmp_->Join("empty"));
    PressStart();
    CloseNotices(1);
    // The log is still asked to be opened even though no record was written, so no log file
    // exists.
    QTRY_COMPARE(outside_.opened, std::vector<Text>{log_path_});
    QVERIFY(!testing_util::Exists(log_path_));
  }

  void signatureEditDuringScanAppliesToLaterFiles() {
    for (const char* name : {"f0", "f1", "f2", "f3"}) tmp_->Write(std::string("t/") + name, "");
    // ReadOrder gives the order in which the scan meets the files, so each file's part can be set
    // around the edit.
    const std::vector<std::string> order = ReadOrder(tmp_->Join("t"));
    QCOMPARE(order.size(), size_t{4});
    // In listing order: examined before the edit, the hit during which the edit happens, then
    // two files examined after it.
    tmp_->Write("t/" + order[0], "NEWSIG");
    tmp_->Write("t/" + order[1], "eval(");
    tmp_->Write("t/" + order[2], "NEWSIG");
    tmp_->Write("t/" + order[3], "plain");
    const std::string hit1 = tmp_->Join("t/" + order[1]);
    const std::string hit2 = tmp_->Join("t/" + order[2]);

    // The user types a new signature while the worker waits for its first hit to be shown.
    QPlainTextEdit* box = Signatures();
    QMetaObject::Connection typing;
    // The first change to the results, which is the first hit, types NEWSIG into the signature
    // box. The handler disconnects itself, so the later hit does not type it again.
    typing = connect(Results(), &QPlainTextEdit::textChanged, this, [&] {
      disconnect(typing);
      box->moveCursor(QTextCursor::End);
      QTest::keyClick(box, Qt::Key_Return);
      QTest::keyClicks(box, "NEWSIG");
    });
    DropFolder(tmp_->Join("t"));
    PressStart();
    CloseNotices(1);
    // order[0] holds NEWSIG but was examined before the edit and is no hit; order[2] is. order[3]
    // matches nothing.
    QCOMPARE(Results()->toPlainText(), Q("\n" + hit1 + "\n" + hit2));
    QCOMPARE(ReadBytes(log_path_), "\r\n" + hit1 + "\r\n" + hit2);
  }

  void twoScansAtOnceLoseNoRecord() {
    std::vector<std::string> paths;
    for (int i = 0; i < 60; ++i)
      paths.push_back(tmp_->Write("www/" + std::to_string(i) + ".php", "eval("));
    DropFolder(tmp_->Join("www"));
    PressStart();
    // A second press while the first scan runs starts another scan of the same folder.
    PressStart();
    CloseNotices(2);
    QTRY_COMPARE(outside_.opened.size(), size_t{2});

    std::vector<std::string> records = LogRecords(ReadBytes(log_path_));
    std::vector<std::string> expected;
    // Each of the 60 files is logged once by each scan, giving 120 records in any order.
    for (const std::string& path : paths) expected.insert(expected.end(), {path, path});
    std::sort(records.begin(), records.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(records, expected);
    QCOMPARE(Results()->toPlainText().count('\n'), 120);
  }

  void closingTheWindowStopsTheScanQuietly() {
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i)
      paths.push_back(tmp_->Write("www/" + std::to_string(i) + ".php", "eval("));
    // Closed while the worker waits for its first hits to be shown (they come in one batch).
    bool closed_at_once = false;
    qsizetype shown = 0;
    // The window is the connection's context, so the connection goes away when the window is
    // deleted.
    connect(Results(), &QPlainTextEdit::textChanged, window_.data(), [&] {
      shown = Results()->toPlainText().count(QLatin1Char('\n'));
      // Closing happens as the first batch of hits is shown. The link must be closed already
      // before the window is deleted.
      window_->close();
      closed_at_once = link_->IsClosed();  // before the window is deleted
    });
    DropFolder(tmp_->Join("www"));
    PressStart();
    QTRY_VERIFY(window_.isNull());
    QVERIFY(closed_at_once);
    QTRY_COMPARE(link_->TEST_running_scans(), 0);
    QVERIFY(link_->IsClosed());
    // The hits that were shown still reach the log, whole; nothing after them; no "open".
    const std::vector<std::string> records = LogRecords(ReadBytes(log_path_));
    QVERIFY(shown >= 1);
    // Exactly the hits that were shown reach the log, each one a whole listed path.
    QCOMPARE(records.size(), static_cast<size_t>(shown));
    for (const std::string& record : records) {
      QVERIFY(std::find(paths.begin(), paths.end(), record) != paths.end());
    }
    QVERIFY(outside_.opened.empty());
  }

  // A scan that waits on its open completion notice ends when the window closes, without asking to
  // open the log.
  void closingTheWindowReleasesAScanAtItsNotice() {
    tmp_->Write("www/a.php", "eval(");
    DropFolder(tmp_->Join("www"));
    PressStart();
    QTRY_COMPARE(Notices(window_).size(), 1);
    window_->close();
    QTRY_VERIFY(window_.isNull());
    QTRY_COMPARE(link_->TEST_running_scans(), 0);
    QVERIFY(outside_.opened.empty());
  }
};

}  // namespace quarnel::ui

// Builds the main function that creates the application and runs every private slot as a test,
// with init and cleanup around each. The moc file is included because the Q_OBJECT class is
// defined in this source file.
QTEST_MAIN(quarnel::ui::WindowTest)
#include "window_test.moc"
