// Why a file or folder was not examined, in the words of quarnel-scan's output, and which of the
// reasons leave a blind spot: something that could hold a shell went unread.
#ifndef QUARNEL_APP_CLI_SKIP_REASON_H_
#define QUARNEL_APP_CLI_SKIP_REASON_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/scan/front_end.h"

namespace quarnel {

enum class SkipReason {
  kPermissionDenied,  // a file that may not be read
  kVanished,          // a file gone since it was listed
  kReadError,         // a file that could not be read to its end
  kFolderUnreadable,  // a folder that could not be listed
  kSpecialFile,       // a FIFO, socket or device: never opened
  kLinkCycle,         // a link back onto a folder being walked
  kAlreadyScanned,    // a folder reached again through a link, listed under its first path
  kOtherFileSystem,   // -x: a folder on another file system, not entered
  kTooLarge,          // --max-filesize: a file larger than the limit, not read
  kDanglingLink,      // a link that names nothing: no content to read
  kLinkNotFollowed,   // -P: a link to a folder or a file, not followed
                      // (the last: kSkipReasonCount follows it)
};

inline constexpr size_t kSkipReasonCount = static_cast<size_t>(SkipReason::kLinkNotFollowed) + 1;

// How many items were skipped for each reason, indexed by the reason.
using SkipCounts = std::array<uint64_t, kSkipReasonCount>;

SkipReason SkipReasonFor(const NotExamined& item);

// "permission-denied", "vanished", ...
std::string_view SkipReasonName(SkipReason reason);

// True for the reasons that leave something unread that could hold a shell; special files,
// cycles, dangling links and folders already listed hold nothing that is not scanned elsewhere or
// at all, and what -x, -P and --max-filesize leave out is the user's own choice, as an exclude is.
bool LeavesBlindSpot(SkipReason reason);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_SKIP_REASON_H_
