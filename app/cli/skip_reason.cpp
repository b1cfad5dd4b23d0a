#include "app/cli/skip_reason.h"

namespace quarnel {

SkipReason SkipReasonFor(const NotExamined& item) {
  using Code = Status::Code;
  switch (item.why.code()) {
    case Code::kLinkCycle:
      return SkipReason::kLinkCycle;
    case Code::kAlreadyScanned:
      return SkipReason::kAlreadyScanned;
    default:
      break;
  }
  if (item.is_folder) return SkipReason::kFolderUnreadable;
  switch (item.why.code()) {
    case Code::kPermissionDenied:
      return SkipReason::kPermissionDenied;
    case Code::kNotFound:
      return SkipReason::kVanished;
    case Code::kSpecialFile:
      return SkipReason::kSpecialFile;
    default:
      return SkipReason::kReadError;
  }
}

std::string_view SkipReasonName(SkipReason reason) {
  switch (reason) {
    case SkipReason::kPermissionDenied:
      return "permission-denied";
    case SkipReason::kVanished:
      return "vanished";
    case SkipReason::kReadError:
      return "read-error";
    case SkipReason::kFolderUnreadable:
      return "folder-unreadable";
    case SkipReason::kSpecialFile:
      return "special-file";
    case SkipReason::kLinkCycle:
      return "link-cycle";
    case SkipReason::kAlreadyScanned:
      return "already-scanned";
  }
  return "unknown";
}

bool LeavesBlindSpot(SkipReason reason) {
  return reason == SkipReason::kPermissionDenied || reason == SkipReason::kVanished ||
         reason == SkipReason::kReadError || reason == SkipReason::kFolderUnreadable;
}

}  // namespace quarnel
