// What the window program answers on the command line without opening a window: --help and
// --version, for both editions (no display is needed, none is touched).
#ifndef QUARNEL_UI_COMMON_WINDOW_HELP_H_
#define QUARNEL_UI_COMMON_WINDOW_HELP_H_

#include <optional>
#include <string>

namespace quarnel::ui {

// The text to print on standard output when the arguments ask for the help or the version (the
// first such option before "--" decides); nullopt when the window is to open. version: the
// project's version, e.g. "0.1.0".
std::optional<std::string> WindowHelpRequest(int argc, const char* const* argv,
                                             const std::string& version);

}  // namespace quarnel::ui

#endif  // QUARNEL_UI_COMMON_WINDOW_HELP_H_
