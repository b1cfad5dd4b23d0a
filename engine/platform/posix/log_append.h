// The hit log's append on POSIX: whole records at the end of the file under its fcntl write lock
// (waited for about a second, then written without it), a journal beside the file while a batch
// is written so that a kill never leaves a record cut short for good, and the look at what
// others appended that keeps one record from going in twice. The platform's append methods
// forward here.
//
// fcntl locks are per process and do not keep this process's threads apart.
// REQUIRES: the caller keeps this process's other appends off (PlatformBase's gate does).
#ifndef QUARNEL_ENGINE_PLATFORM_POSIX_LOG_APPEND_H_
#define QUARNEL_ENGINE_PLATFORM_POSIX_LOG_APPEND_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"

namespace quarnel::posix {

// Platform::AppendRecords' work.
Status AppendToLog(const Text& path, std::string_view bytes, const std::vector<size_t>& record_ends,
                   AppendNote* note);

// Platform::AppendRecordUnless' work.
Status AppendToLogUnless(const Text& path, std::string_view record, uint64_t* seen,
                         const std::function<bool(std::string_view fresh)>& held, bool* appended);

// Platform::CompleteAppends' work.
Status CompleteLogAppends(const Text& path);

}  // namespace quarnel::posix

#endif  // QUARNEL_ENGINE_PLATFORM_POSIX_LOG_APPEND_H_
