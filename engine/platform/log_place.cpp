#include "engine/platform/log_place.h"

namespace quarnel {
namespace {

bool IsAbsolute(const Text& path) { return !path.empty() && path[0] == kPathSeparator; }

// Makes folder and the folders above it that are missing.
void MakeFolders(Platform& platform, const Text& folder) {
  for (size_t at = folder.find(kPathSeparator, 1); at != Text::npos;
       at = folder.find(kPathSeparator, at + 1)) {
    (void)platform.MakeFolder(folder.substr(0, at));
  }
  (void)platform.MakeFolder(folder);
}

// One of the user's XDG base folders: $variable, or fallback below the home folder. A relative
// value counts as unset, as the XDG base directory rules say.
Text UserBaseFolder(Platform& platform, std::string_view variable, std::string_view fallback) {
  const Text set = platform.Environment(variable);
  if (IsAbsolute(set)) return set;
  const Text home = platform.Environment("HOME");
  if (!IsAbsolute(home)) return Text();
  return ConcatText({home, kPathSeparatorText, fallback});
}

// The user's folder for state kept between runs: $XDG_STATE_HOME, or ~/.local/state.
Text UserStateFolder(Platform& platform) {
  return UserBaseFolder(platform, "XDG_STATE_HOME",
                        ConcatText({".local", kPathSeparatorText, "state"}));
}

}  // namespace

Text DefaultLogPath(Platform& platform) {
  const Text program_folder = platform.ProgramDirectory();
  const Text beside = ConcatText({program_folder, kPathSeparatorText, kLogFileName});
  if (kLogBesideProgramAlways) return beside;
  // An installed program's folder is the system's (root could write there, but must not), or
  // was never meant to take files; a build's folder takes them.
  if (RunsFromBuildTree(platform) && platform.CanWriteIn(program_folder)) return beside;
  const Text state = UserStateFolder(platform);
  if (state.empty()) return Text();
  const Text folder = ConcatText({state, kPathSeparatorText, "quarnel"});
  MakeFolders(platform, folder);
  return ConcatText({folder, kPathSeparatorText, kLogFileName});
}

bool RunsFromBuildTree(Platform& platform) {
  const Text marker_path =
      ConcatText({platform.ProgramDirectory(), kPathSeparatorText, kBuildTreeMarker});
  std::unique_ptr<ReadableFile> marker;
  return platform.OpenForRead(marker_path, false, &marker).ok();
}

Text DataFilePath(Platform& platform, std::string_view name) {
  const Text program_folder = platform.ProgramDirectory();
  if (kLogBesideProgramAlways || RunsFromBuildTree(platform)) {
    return ConcatText({program_folder, kPathSeparatorText, name});
  }
  const size_t up = program_folder.rfind(kPathSeparator);
  const Text prefix = up == Text::npos ? Text() : program_folder.substr(0, up);
  return ConcatText({prefix, kPathSeparatorText, "share", kPathSeparatorText, "quarnel",
                     kPathSeparatorText, name});
}

Text CacheFolder(Platform& platform) {
  const Text cache = UserBaseFolder(platform, "XDG_CACHE_HOME", ".cache");
  if (cache.empty()) return Text();
  const Text folder = ConcatText({cache, kPathSeparatorText, "quarnel"});
  MakeFolders(platform, folder);
  return platform.IsFolder(folder) ? folder : Text();
}

}  // namespace quarnel
