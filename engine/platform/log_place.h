// Where the hit log lies: its name, and the place the programs use unless told otherwise; and the
// other places a program keeps files: its data beside it, its cache. Every function may be called
// from any thread.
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

// True when the program runs from its build folder: kBuildTreeMarker lies beside it.
bool RunsFromBuildTree(Platform& platform);

// Where a file the program ships as data (name) lies: beside the program when it runs from its
// build folder, and for the Windows edition; otherwise PREFIX/share/quarnel/name for a program
// in PREFIX/bin.
Text DataFilePath(Platform& platform, std::string_view name);

// The folder for files the program may lose and make again: $XDG_CACHE_HOME/quarnel, by default
// ~/.cache/quarnel, made when missing. Empty when neither names an absolute folder, or it cannot
// be made.
Text CacheFolder(Platform& platform);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_PLATFORM_LOG_PLACE_H_
