#include "ui/common/window_help.h"

#include <string_view>

#include "engine/platform/log_place.h"
#include "engine/platform/platform.h"

namespace quarnel::ui {
namespace {

std::string HelpText() {
  std::string text =
      "Usage: quarnel [FOLDER...]\n"
      "\n"
      "Opens the Quarnel window. A folder dropped on it is scanned: every file below it whose\n"
      "text holds one of the signature lines in the window's box is listed in the results and\n"
      "appended to the hit log as \"\\r\\n\" + path. FOLDERs given here are scanned as if "
      "dropped.\n"
      "\n"
      "Options:\n"
      "  -h, --help     show this help\n"
      "      --version  show the version\n"
      "\n";
  text += kLogBesideProgramAlways
              ? "The hit log is list_log.txt beside quarnel.exe.\n"
              : "The hit log is list_log.txt beside this program when run from its build folder,\n"
                "otherwise $XDG_STATE_HOME/quarnel/ or ~/.local/state/quarnel/ (none without\n"
                "HOME). quarnel-scan scans from a terminal.\n";
  return text;
}

}  // namespace

std::optional<std::string> WindowHelpRequest(int argc, const char* const* argv,
                                             const std::string& version) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") return HelpText();
    if (arg == "--version") return "quarnel " + version + "\n";
  }
  return std::nullopt;
}

}  // namespace quarnel::ui
