// quarnel.exe: the Windows edition's start and end. The UI thread initialises OLE, registers the
// exit handler, loads the main window and runs the message loop until the window is destroyed;
// the process then ends without waiting for scans that still run. --help and --version are
// answered without a window.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which they need.
#include <commctrl.h>
#include <ole2.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/platform/log_place.h"
#include "engine/platform/platform.h"
#include "quarnel_version.h"
#include "ui/common/window_help.h"
#include "ui/win32/main_window.h"
#include "ui/win32/window_events.h"
#include "ui/win32/window_front_end.h"

namespace quarnel::win32 {
namespace {

// Workers may still use these while the process ends, so they are never destroyed.
Platform* g_platform = nullptr;
WindowEvents* g_events = nullptr;

void ShutDownOle() { ::OleUninitialize(); }

// Runs once at program end, before OLE is shut down.
void OnProgramExit() {
  // A log append under way completes; none starts after it, so the end cannot cut a record.
  if (g_platform != nullptr) g_platform->StopAppends();
  if (g_events != nullptr) g_events->ReleaseDroppedPath();
}

// A window program has no console of its own: the text goes where standard output was sent, else
// to the console of the program that started it (cmd, PowerShell), if there is one.
int PrintForCommandLine(const std::string& text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return 0;  // started from no console
    out = ::CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 0;
  }
  DWORD written = 0;
  const bool ok =
      ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
      written == text.size();
  return ok ? 0 : 2;
}

int ProgramStart(HINSTANCE instance) {
  ::OleInitialize(nullptr);
  // Exit handlers run in reverse order of registration: OnProgramExit first, then OLE's end.
  std::atexit(ShutDownOle);
  std::atexit(OnProgramExit);
  g_platform = &Platform::Default();
  // The program's folder is fixed before any worker exists.
  const Text log_path = DefaultLogPath(*g_platform);

  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  auto* window = new MainWindow();
  g_events = new WindowEvents(*g_platform, std::make_shared<WindowFrontEnd>(*window, log_path));
  MainWindow::Handlers handlers;
  handlers.on_created = [window] { g_events->OnWindowCreated(*window); };
  handlers.on_start_clicked = [] { g_events->OnStartClicked(); };
  handlers.on_file_received = [](const Text& text) { g_events->OnFileReceived(text); };
  handlers.on_destroyed = [] { ::PostQuitMessage(0); };
  if (!OpenMainWindow(*window, instance, std::move(handlers))) return 1;

  MSG msg;
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchUiMessage(msg);
  return 0;
}

}  // namespace
}  // namespace quarnel::win32

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (const auto text = quarnel::ui::WindowHelpRequest(__argc, __argv, QUARNEL_VERSION)) {
    return quarnel::win32::PrintForCommandLine(*text);
  }
  return quarnel::win32::ProgramStart(instance);
}
