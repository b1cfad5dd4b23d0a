/*
 * Builds Status values and the plain texts for their codes. MakeStatus and OsFailure both set the
 * message when the value is built, falling back to CodeDescription. ToString reads the message
 * back and falls back to the description again when a caller built the Status directly with an
 * empty message.
 */
#include "engine/base/status.h"

namespace quarnel {

std::string_view CodeDescription(Status::Code code) {
  switch (code) {
    case Status::Code::kOk:
      return "ok";
    case Status::Code::kPermissionDenied:
      return "permission denied";
    case Status::Code::kNotFound:
      return "no such file or folder";
    case Status::Code::kIoError:
      return "input/output error";
    case Status::Code::kNoSpace:
      return "no space left on device";
    case Status::Code::kSpecialFile:
      return "not a regular file";
    case Status::Code::kLinkCycle:
      return "link back to a folder being walked";
    case Status::Code::kAlreadyScanned:
      return "folder listed already under another path";
    case Status::Code::kNotAFolder:
      return "not a folder";
    case Status::Code::kOtherFileSystem:
      return "other file system";
    case Status::Code::kTooLarge:
      return "larger than the size limit";
    case Status::Code::kDanglingLink:
      return "link to nothing";
    case Status::Code::kLinkNotFollowed:
      return "link not followed";
    case Status::Code::kOutOfMemory:
      return "out of memory";
    case Status::Code::kOther:
      return "error";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "error";
}

Status MakeStatus(Status::Code code) { return Status(code, 0, std::string(CodeDescription(code))); }

Status OsFailure(Status::Code code, int os_error, std::string_view os_text) {
  // Trailing periods, line breaks and spaces are stripped in any mix, so a text made only of them
  // becomes empty and the code's description is used instead.
  while (!os_text.empty() && (os_text.back() == '.' || os_text.back() == '\r' ||
                              os_text.back() == '\n' || os_text.back() == ' ')) {
    os_text.remove_suffix(1);
  }
  std::string message(os_text.empty() ? CodeDescription(code) : os_text);
  // An initial capital starts the OS's sentence; ours runs on after a path and a colon. An
  // all-capitals word (an acronym) keeps its case.
  if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' &&
      !(message[1] >= 'A' && message[1] <= 'Z')) {
    // "Permission denied" becomes "permission denied", while "EOF reached" keeps its capital and a
    // one-byte message is left as it is.
    message[0] = static_cast<char>(message[0] - 'A' + 'a');
  }
  return Status(code, os_error, std::move(message));
}

std::string Status::ToString() const {
  if (ok()) return "ok";
  return message_.empty() ? std::string(CodeDescription(code_)) : message_;
}

}  // namespace quarnel
