// Whole-file operations and the program's folder, on top of the platform layer they are handed.
// Every function may be called from any thread.
#ifndef QUARNEL_ENGINE_SCAN_FILE_OPS_H_
#define QUARNEL_ENGINE_SCAN_FILE_OPS_H_

#include <string_view>

#include "engine/base/status.h"
#include "engine/base/text.h"

namespace quarnel {

class Platform;

// The file's whole contents, or the empty buffer on every failure (empty name, missing, a folder
// or other non-regular file, no access, a read error, no memory). Sizes are 64-bit: a file of any
// size is read. why, when given, gets the failure's cause (OK for an empty file).
ByteBuffer ReadWholeFile(Platform& platform, const Text& name, Status* why = nullptr);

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

// True when path lies inside folder, at any depth, whatever names lead there: folders are told
// by their identity on disk, so a link or another spelling of folder is seen through. path need
// not exist; its nearest existing folder is what counts. A relative path lies in the current
// folder and every folder above it.
bool LiesWithin(Platform& platform, const Text& path, const Text& folder);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_FILE_OPS_H_
