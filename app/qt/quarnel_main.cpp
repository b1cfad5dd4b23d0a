// quarnel: the desktop window. `quarnel [FOLDER...]` starts with the FOLDERs as if they had been
// dropped on the window (so "Open with" and the .desktop entry work); `quarnel --help` and
// `quarnel --version` answer on standard output without a window or a display.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QLocale>

#include "app/open_file_limit.h"
#include "engine/platform/platform.h"
#include "quarnel_version.h"
#include "ui/common/drop_rules.h"
#include "ui/common/window_help.h"
#include "ui/qt/main_window.h"

namespace quarnel {
namespace {

// A path as a drop would give it: absolute, without "." and ".." steps, and no trailing slash.
// The bytes are taken as they are, whatever their encoding.
Text DroppedForm(const char* arg) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(arg, ec);
  if (ec) path = arg;
  Text text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Runs the window until it is closed; scans still running then are not waited for.
int ProgramStart(int& argc, char** argv) {
  // Never destroyed: scans may still be running when the program ends.
  auto* app = new QApplication(argc, argv);    // takes Qt's own options out of argv
  (void)ui::InstallQtTranslations(QLocale());  // without them, Qt's words stay English
  auto* window = new ui::MainWindow(ui::DefaultWindowOptions(Platform::Default()));
  if (argc > 1) {
    TextList folders;
    for (int i = 1; i < argc; ++i) folders.push_back(DroppedForm(argv[i]));
    window->OnFileReceived(ui::DroppedPathsText(folders));
  }
  window->show();
  app->exec();
  return 0;
}

void OnProgramExit() {
  // Waits for a log record being written and refuses later ones: the log is never cut short.
  Platform::Default().StopAppends();
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) {
  // A file size limit (ulimit -f) fails a log append with EFBIG, taken back as any failed
  // append (the results box keeps the hit), instead of killing the window mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before QApplication, which would need a display.
  if (const auto text = quarnel::ui::WindowHelpRequest(argc, argv, QUARNEL_VERSION)) {
    std::fputs(text->c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
  }
  quarnel::RaiseOpenFileLimit();
  const int status = quarnel::ProgramStart(argc, argv);
  quarnel::OnProgramExit();
  std::fflush(nullptr);
  // Running scans end with the process; ending it here runs no static destructor under them.
  std::_Exit(status);
}
