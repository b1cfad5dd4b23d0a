#include "ui/qt/main_window.h"

#include <langinfo.h>

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTranslator>
#include <QUrl>

#include "engine/platform/log_place.h"
#include "ui/common/scan_thread.h"
#include "ui/common/window_description.h"
#include "ui/qt/drop_object.h"

namespace quarnel::ui {
namespace {

QString FromUtf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString Caption() { return FromUtf8(kCaptionStart.utf8) + FromUtf8(kSupportContact); }

// Black on white, a thin single line around it, wrapping at its edge, no scroll bars, and no
// selection drawn while it does not have the focus. Tab moves the focus on: typed into the
// signature box it would end a signature that no file holds.
QPlainTextEdit* NewEditBox(QWidget* parent) {
  auto* box = new QPlainTextEdit(parent);
  box->setTabChangesFocus(true);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setFrameStyle(QFrame::Box | QFrame::Plain);
  box->setLineWidth(1);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::black);  // the border line
  palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
  box->setPalette(palette);
  return box;
}

QLabel* NewLabel(const ControlDescription& control, QWidget* parent) {
  auto* label = new QLabel(FromUtf8(control.initial_text.utf8), parent);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  if (control.name.utf8 == kDropLabel.utf8) {
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    palette.setColor(QPalette::Window, QColor(kDropLabelRed, kDropLabelGreen, kDropLabelBlue));
  } else {
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  label->setPalette(palette);
  return label;
}

// The encodings the desktop reads file names in when they are not UTF-8: those listed in
// G_FILENAME_ENCODING ("@locale" standing for the locale's), otherwise the locale's.
QList<QByteArray> DesktopFileNameEncodings() {
  const QByteArray listed = qgetenv("G_FILENAME_ENCODING");
  QList<QByteArray> names = listed.isEmpty() ? QList<QByteArray>{"@locale"} : listed.split(',');
  for (QByteArray& name : names) {
    name = name.trimmed();
    if (name == "@locale") name = nl_langinfo(CODESET);
  }
  return names;
}

// Bytes of paths as the desktop shows them: UTF-8 where they are that, otherwise the first of its
// file-name encodings that reads them whole, otherwise UTF-8 with U+FFFD for each bad byte (what
// QFile::decodeName alone gives: on Linux it never tries the locale).
QString DisplayForm(std::string_view bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString text = utf8(view);
  if (!utf8.hasError()) return text;
  for (const QByteArray& name : DesktopFileNameEncodings()) {
    QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) continue;
    const QString decoded = decoder(view);
    if (!decoder.hasError()) return decoded;
  }
  return QFile::decodeName(view.toByteArray());
}

// The signature box holds "\n" where the text has "\r\n".
QString BoxText(std::string_view text) {
  return FromUtf8(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

}  // namespace

QTranslator* InstallQtTranslations(const QLocale& locale) {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(locale, "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

WindowOptions DefaultWindowOptions(Platform& platform) {
  WindowOptions options;
  options.platform = &platform;
  options.log_path = DefaultLogPath(platform);
  options.show_modal_notice = [](QWidget* window, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, window);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  };
  options.open_with_shell = [](const Text& path) {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
  };
  return options;
}

MainWindow::MainWindow(WindowOptions options)
    : options_(std::move(options)), link_(std::make_shared<WindowLink>(this, this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(Caption());
  setFixedSize(kClientWidth, kClientHeight);
  CreateControls();
  OnWindowCreated();
  // Centred on the primary screen by the outer size, which the frame's real size may differ from.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect whole = screen->geometry();
    move(whole.x() + (whole.width() - kWindowOuterWidth) / 2,
         whole.y() + (whole.height() - kWindowOuterHeight) / 2);
  }
}

MainWindow::~MainWindow() { link_->Close(); }

void MainWindow::CreateControls() {
  for (const ControlDescription& control : kControls) {
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kEdit: {
        QPlainTextEdit* box = NewEditBox(this);
        if (control.name.utf8 == kSignatureBox.utf8) {
          box->setPlainText(BoxText(kDefaultSignatureText));
          signature_box_ = box;
        } else {
          box->setPlainText(BoxText(control.initial_text.utf8));
          results_box_ = box;
        }
        widget = box;
        break;
      }
      case ControlKind::kLabel:
        widget = NewLabel(control, this);
        break;
      case ControlKind::kButton:
        start_button_ = new QPushButton(FromUtf8(control.initial_text.utf8), this);
        start_button_->setAutoDefault(false);
        widget = start_button_;
        break;
      case ControlKind::kDropObject:
        drop_object_ = new DropObject(kDropObjectSettings, this);
        drop_object_->setObjectName(FromUtf8(control.name.utf8));
        break;
      case ControlKind::kCommonDialog:
        break;  // never used: nothing to make
    }
    if (widget == nullptr) continue;
    widget->setObjectName(FromUtf8(control.name.utf8));
    widget->setGeometry(control.left, control.top, control.width, control.height);
    widget->setFocusPolicy(control.tab_stop ? Qt::StrongFocus : Qt::NoFocus);
    widget->setVisible(control.visible);
  }

  // As in the Windows edition, the window opens with the focus in the signature box; Tab goes on
  // to the button, then to the results box (the order the controls were made in, round).
  signature_box_->setFocus();

  connect(start_button_, &QPushButton::clicked, this, &MainWindow::OnStartClicked);
  connect(drop_object_, &DropObject::FileReceived, this, &MainWindow::OnFileReceived);
  // Scans read the box again only when this moved, without asking the UI thread.
  connect(signature_box_->document(), &QTextDocument::contentsChanged, this,
          [link = link_] { link->signature_revision.fetch_add(1, std::memory_order_release); });
}

void MainWindow::OnWindowCreated() {
  // A window that cannot take drops still works; nothing is reported.
  (void)drop_object_->RegisterDropWindow(this);
}

void MainWindow::OnFileReceived(const Text& text) { dropped_path_ = text; }

void MainWindow::OnStartClicked() {
  if (CompareText(dropped_path_, "") == 0) {
    options_.show_modal_notice(this, FromUtf8(kNoticeCaption.utf8), FromUtf8(kNoFolderNotice.utf8));
    return;
  }
  link_->ScanBegins();
  // The worker gets its own copy of the folder: a later drop changes only later scans.
  if (!StartScanThread(*options_.platform, dropped_path_,
                       std::make_shared<WindowFrontEnd>(link_, options_.log_path),
                       ScanSettings{options_.log_path}, [link = link_] { link->ScanEnded(); })) {
    link_->ScanEnded();  // no thread: the press has no effect, and says nothing
  }
}

Text MainWindow::SignatureText() const {
  // The raw text keeps what toPlainText() would change (no-break spaces); its block and line
  // separators are the box's line breaks.
  QString text = signature_box_->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
  text.replace(QChar::LineSeparator, QLatin1String("\r\n"));
  return BytesToText(text.toLocal8Bit().toStdString());
}

void MainWindow::AppendResult(const Text& text) {
  QTextDocument* document = results_box_->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  // Turning undo off and on again also empties the box's undo history, so that no undo step can
  // reach across the addition.
  document->setUndoRedoEnabled(false);
  // Each line is decoded on its own: hits come in batches, and each path has its own bytes.
  QString shown;
  const TextList lines = SplitText(text, kLineBreak);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) shown += QLatin1Char('\n');
    shown += DisplayForm(lines[i]);
  }
  if (text.ends_with(kLineBreak)) shown += QLatin1Char('\n');
  cursor.insertText(shown);
  document->setUndoRedoEnabled(true);
  results_box_->setTextCursor(cursor);
  results_box_->ensureCursorVisible();
}

void MainWindow::ShowNotice(const Text& text, std::shared_ptr<WindowLink::Done> done) {
  auto* box =
      new QMessageBox(QMessageBox::NoIcon, FromUtf8(kNoticeCaption.utf8),
                      QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())),
                      QMessageBox::Ok, this);
  box->setWindowModality(Qt::NonModal);  // QMessageBox makes itself modal otherwise
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The connection keeps done until the box is destroyed: closed, or gone with the window.
  connect(box, &QObject::destroyed, [done = std::move(done)] {});
  box->show();
}

void MainWindow::OpenWithShell(const Text& path) { options_.open_with_shell(path); }

void MainWindow::closeEvent(QCloseEvent* event) {
  link_->Close();
  QWidget::closeEvent(event);
}

}  // namespace quarnel::ui
