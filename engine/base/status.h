// The outcome of an operation that touches the OS, with its cause: what kind of failure, the OS's
// own error code (errno or GetLastError) and its text. Errors are values; nothing is thrown.
#ifndef QUARNEL_ENGINE_BASE_STATUS_H_
#define QUARNEL_ENGINE_BASE_STATUS_H_

#include <string>
#include <string_view>

namespace quarnel {

class Status {
 public:
  enum class Code {
    kOk,
    kPermissionDenied,  // no right to read (or write) it
    kNotFound,          // gone: removed since it was listed, or never there
    kIoError,           // the device failed a read or write
    kNoSpace,           // the disk (or quota) is full
    kSpecialFile,       // a FIFO, socket or device: never opened, reads as empty
    kLinkCycle,         // a link back onto the folders being walked: not entered
    kAlreadyScanned,    // a folder listed already under another path: not entered again
    kNotAFolder,        // listed as a folder, but cannot be searched as one
    kOtherFileSystem,   // a folder on another file system than the scanned one's: not entered
    kTooLarge,          // a file larger than the user's limit: not read
    kDanglingLink,      // a link that names nothing: there is no content to read
    kLinkNotFollowed,   // a link the walk was told not to follow: not entered, not read
    kOutOfMemory,
    kOther,
  };

  // Success.
  Status() = default;
  static Status Ok() { return Status(); }

  // code with the OS's error number (0 when the failure did not come from the OS) and its text.
  Status(Code code, int os_error, std::string message)
      : code_(code), os_error_(os_error), message_(std::move(message)) {}

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  int os_error() const { return os_error_; }
  // The OS's text for the error, or a plain description when the OS gave none.
  const std::string& message() const { return message_; }

  // "permission denied", ..., or "ok": the OS's text when there is one.
  std::string ToString() const;

 private:
  Code code_ = Code::kOk;
  int os_error_ = 0;
  std::string message_;
};

// A plain description of a code: "permission denied", "no such file", ...
std::string_view CodeDescription(Status::Code code);

// A failure that did not come from the OS: the code's own description as its text.
Status MakeStatus(Status::Code code);

// A failure the OS reported as os_error with the text os_text, tidied to read inside a sentence
// ("Access is denied.\r\n" becomes "access is denied"); the code's description when it is empty.
Status OsFailure(Status::Code code, int os_error, std::string_view os_text);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_BASE_STATUS_H_
