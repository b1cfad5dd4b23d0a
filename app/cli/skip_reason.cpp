/*
 * Turns the status of an item that went unexamined into a SkipReason, gives each reason its output
 * name, and tells which reasons leave a blind spot. Reasons the walk decides are checked first and
 * hold for files and folders alike; only after them does being a folder or a file decide.
 */
#include "app/cli/skip_reason.h"

namespace quarnel {

SkipReason SkipReasonFor(const NotExamined& item) {
  using Code = Status::Code;
  switch (item.why.code()) {
    case Code::kLinkCycle:
      return SkipReason::kLinkCycle;
    case Code::kAlreadyScanned:
      return SkipReason::kAlreadyScanned;
    case Code::kOtherFileSystem:
      return SkipReason::kOtherFileSystem;
    case Code::kTooLarge:
      return SkipReason::kTooLarge;
    case Code::kDanglingLink:
      return SkipReason::kDanglingLink;
    case Code::kLinkNotFollowed:
      return SkipReason::kLinkNotFollowed;
    default:
      break;
  }
  // Any other code on a folder counts as unreadable, so a folder that is not found is never
  // reported as vanished.
  if (item.is_folder) return SkipReason::kFolderUnreadable;
  switch (item.why.code()) {
    case Code::kPermissionDenied:
      return SkipReason::kPermissionDenied;
    case Code::kNotFound:
      return SkipReason::kVanished;
    case Code::kSpecialFile:
      return SkipReason::kSpecialFile;
    default:
      // Any other file code, such as running out of memory, is reported as a read error.
      return SkipReason::kReadError;
  }
}

std::string_view SkipReasonName(SkipReason reason) {
  // In the order of the enum.
  static constexpr std::string_view kNames[kSkipReasonCount] = {
      "permission-denied", "vanished",      "read-error",        "folder-unreadable",
      "special-file",      "link-cycle",    "already-scanned",   "other-file-system",
      "too-large",         "dangling-link", "link-not-followed",
  };
  // The table's size is kSkipReasonCount, so a reason added after kLinkNotFollowed needs a name
  // here too.
  return kNames[static_cast<size_t>(reason)];
}

bool LeavesBlindSpot(SkipReason reason) {
  return reason == SkipReason::kPermissionDenied || reason == SkipReason::kVanished ||
         reason == SkipReason::kReadError || reason == SkipReason::kFolderUnreadable;
}

}  // namespace quarnel
