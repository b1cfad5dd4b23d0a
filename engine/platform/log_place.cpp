#include "engine/platform/log_place.h"

namespace quarnel {
namespace {

constexpr std::string_view kSeparator(&kPathSeparator, 1);

bool IsAbsolute(const Text& path) { return !path.empty() && path[0] == kPathSeparator; }

// Makes folder and the folders above it that are missing.
void MakeFolders(Platform& platform, const Text& folder) {
  for (size_t at = folder.find(kPathSeparator, 1); at != Text::npos;
       at = folder.find(kPathSeparator, at + 1)) {
    (void)platform.MakeFolder(folder.substr(0, at));
  }
  (void)platform.MakeFolder(folder);
}

// The user's folder for state kept between runs: $XDG_STATE_HOME, or ~/.local/state. A relative
// value counts as unset, as the XDG base directory rules say.
Text UserStateFolder(Platform& platform) {
  const Text state = platform.Environment("XDG_STATE_HOME");
  if (IsAbsolute(state)) return state;
  const Text home = platform.Environment("HOME");
  if (!IsAbsolute(home)) return Text();
  return ConcatText({home, kSeparator, ".local", kSeparator, "state"});
}

}  // namespace

Text DefaultLogPath(Platform& platform) {
  const Text program_folder = platform.ProgramDirectory();
  const Text beside = ConcatText({program_folder, kSeparator, kLogFileName});
  if (kLogBesideProgramAlways) return beside;
  // An installed program's folder is the system's (root could write there, but must not), or
  // was never meant to take files; a build's folder takes them.
  const Text marker_path = ConcatText({program_folder, kSeparator, kBuildTreeMarker});
  std::unique_ptr<ReadableFile> marker;
  const bool build_tree = platform.OpenForRead(marker_path, false, &marker).ok();
  if (build_tree && platform.CanWriteIn(program_folder)) return beside;
  const Text state = UserStateFolder(platform);
  if (state.empty()) return Text();
  const Text folder = ConcatText({state, kSeparator, "quarnel"});
  MakeFolders(platform, folder);
  return ConcatText({folder, kSeparator, kLogFileName});
}

}  // namespace quarnel
