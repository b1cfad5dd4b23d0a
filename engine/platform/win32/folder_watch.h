// The watch of folders on Windows: ReadDirectoryChangesW on each folder and all below it, every
// folder's reads completing to one port, so that one Wait serves any number of folders.
// Platform::WatchFolders forwards here.
#ifndef QUARNEL_ENGINE_PLATFORM_WIN32_FOLDER_WATCH_H_
#define QUARNEL_ENGINE_PLATFORM_WIN32_FOLDER_WATCH_H_

#include <memory>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"

namespace quarnel::win32 {

// Platform::WatchFolders' work. Paths are in the code page as every Text; a name with a character
// the code page has no form for is told by its short name, as the directory search lists it. A
// folder that cannot be watched fails the whole call, its path at the head of the status' text.
Status WatchFolders(const TextList& folders, std::unique_ptr<FolderWatch>* watch);

}  // namespace quarnel::win32

#endif  // QUARNEL_ENGINE_PLATFORM_WIN32_FOLDER_WATCH_H_
