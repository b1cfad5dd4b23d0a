// Helpers written once on top of the platform layer they are handed, the same on every OS: a
// whole file's read, and whether a path lies inside a folder. Every function may be called from
// any thread.
#ifndef QUARNEL_ENGINE_PLATFORM_PLATFORM_HELPERS_H_
#define QUARNEL_ENGINE_PLATFORM_PLATFORM_HELPERS_H_

#include <cstdint>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"

namespace quarnel {

// The file's whole contents, or the empty buffer on every failure (empty name, missing, a folder
// or other non-regular file, no access, a read error, no memory). Sizes are 64-bit: a file of any
// size is read. why, when given, gets the failure's cause (OK for an empty file).
ByteBuffer ReadWholeFile(Platform& platform, const Text& name, Status* why = nullptr);

// The same for the file's first limit bytes at most.
ByteBuffer ReadFileStart(Platform& platform, const Text& name, uint64_t limit,
                         Status* why = nullptr);

// True when path lies inside folder, at any depth, whatever names lead there: folders are told
// by their identity on disk, so a link or another spelling of folder is seen through. path need
// not exist; its nearest existing folder is what counts. A relative path lies in the current
// folder and every folder above it.
bool LiesWithin(Platform& platform, const Text& path, const Text& folder);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_PLATFORM_PLATFORM_HELPERS_H_
