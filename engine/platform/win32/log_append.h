// The hit log's append on Windows: whole records at the end of the file, opened so that no other
// program may write it meanwhile, the open tried again for about a second while another holds it.
// The platform's append methods forward here. Not serialised: the caller keeps this process's
// other appends off (PlatformBase's gate does).
#ifndef QUARNEL_ENGINE_PLATFORM_WIN32_LOG_APPEND_H_
#define QUARNEL_ENGINE_PLATFORM_WIN32_LOG_APPEND_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/win32/win32_files.h"

namespace quarnel::win32 {

// Appends bytes at the end of the file as one write, creating the file when missing. The file is
// opened so that nobody else may write it meanwhile; when another program holds it so that it
// cannot be opened (a sharing or lock violation), the open is tried `attempts` times in all, and
// wait(i) runs between try i and the next. Any other failure ends at once. On failure the file
// keeps the size it had and the status says why. Not serialised: the caller locks. unless, when
// given, is asked with the file open (for reading too) and its size before anything is written:
// true leaves the file as it is.
Status AppendInPlace(const Text& path, std::string_view bytes, int attempts,
                     const std::function<void(int)>& wait,
                     const std::function<bool(HANDLE file, uint64_t size)>& unless = nullptr);

// Platform::AppendRecords' work: AppendInPlace with the retries of about a second.
Status AppendToLog(const Text& path, std::string_view bytes);

// Platform::AppendRecordUnless' work, with the same retries.
Status AppendToLogUnless(const Text& path, std::string_view record, uint64_t* seen,
                         const std::function<bool(std::string_view fresh)>& held, bool* appended);

}  // namespace quarnel::win32

#endif  // QUARNEL_ENGINE_PLATFORM_WIN32_LOG_APPEND_H_
