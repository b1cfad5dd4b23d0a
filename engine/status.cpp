#include "engine/status.h"

namespace quarnel {

std::string_view CodeDescription(Status::Code code) {
  switch (code) {
    case Status::Code::kOk: return "ok";
    case Status::Code::kPermissionDenied: return "permission denied";
    case Status::Code::kNotFound: return "no such file or folder";
    case Status::Code::kIoError: return "input/output error";
    case Status::Code::kNoSpace: return "no space left on device";
    case Status::Code::kSpecialFile: return "not a regular file";
    case Status::Code::kLinkCycle: return "link back to a folder being walked";
    case Status::Code::kNotAFolder: return "not a folder";
    case Status::Code::kOutOfMemory: return "out of memory";
    case Status::Code::kOther: return "error";
  }
  return "error";
}

Status MakeStatus(Status::Code code) { return Status(code, 0, std::string(CodeDescription(code))); }

std::string Status::ToString() const {
  if (ok()) return "ok";
  return message_.empty() ? std::string(CodeDescription(code_)) : message_;
}

}  // namespace quarnel
