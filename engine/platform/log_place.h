// Where the hit log lies: its name, and the place the programs use unless told otherwise. Every
// function may be called from any thread.
#ifndef QUARNEL_ENGINE_PLATFORM_LOG_PLACE_H_
#define QUARNEL_ENGINE_PLATFORM_LOG_PLACE_H_

#include <string_view>

#include "engine/base/text.h"
#include "engine/platform/platform.h"

namespace quarnel {

// The name of the hit log.
inline constexpr std::string_view kLogFileName = "list_log.txt";

#ifdef _WIN32
// The Windows edition keeps its hit log beside the executable, wherever that lies.
inline constexpr bool kLogBesideProgramAlways = true;
#else
inline constexpr bool kLogBesideProgramAlways = false;
#endif

// The file that the build writes beside the programs it makes, and that installing never copies:
// a program with it beside itself runs from its build folder.
inline constexpr std::string_view kBuildTreeMarker = QUARNEL_BUILD_TREE_MARKER;

// Where the window and quarnel-scan append their hits unless told otherwise: "list_log.txt" beside
// the executable for the Windows edition, and for a program run from its build folder (it has
// kBuildTreeMarker beside it) that may write there. Any other program, however installed, uses
// $XDG_STATE_HOME/quarnel/list_log.txt, by default ~/.local/state/quarnel/list_log.txt, and
// makes the folders that are missing (a failure shows when a record is appended). Empty, for no
// log, when neither XDG_STATE_HOME nor HOME names an absolute folder.
Text DefaultLogPath(Platform& platform);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_PLATFORM_LOG_PLACE_H_
