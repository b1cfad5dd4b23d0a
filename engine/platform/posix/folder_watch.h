// The watch of folders on Linux: fanotify on the file systems that hold them where the process
// may (root: one mark a file system, nothing a folder, so a tree of any size costs nothing), else
// inotify with a watch a folder. Elsewhere refused.
#ifndef QUARNEL_ENGINE_PLATFORM_POSIX_FOLDER_WATCH_H_
#define QUARNEL_ENGINE_PLATFORM_POSIX_FOLDER_WATCH_H_

#include <memory>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"

namespace quarnel::posix {

// Which of the two a watch uses: kAny tries fanotify first.
enum class WatchMethod { kAny, kInotify, kFanotify };

Status WatchFolders(const TextList& folders, WatchMethod method,
                    std::unique_ptr<FolderWatch>* watch);

}  // namespace quarnel::posix

#endif  // QUARNEL_ENGINE_PLATFORM_POSIX_FOLDER_WATCH_H_
