// Pieces of the Win32 platform layer that its parts and tests share: the handle holder, the error
// mapping, the code-page aware backslash search, the verbatim form of paths and the code-page form
// of the names Windows gives in UTF-16.
#ifndef QUARNEL_ENGINE_PLATFORM_WIN32_WIN32_FILES_H_
#define QUARNEL_ENGINE_PLATFORM_WIN32_WIN32_FILES_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/base/text.h"

namespace quarnel::win32 {

// Owns a kernel handle and closes it once. Null and INVALID_HANDLE_VALUE both mean "none".
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { Close(); }

  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool is_valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }

  // False when CloseHandle failed; true when there was nothing to close.
  bool Close() {
    if (!is_valid()) return true;
    const bool ok = ::CloseHandle(Release()) != FALSE;
    return ok;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A GetLastError code as a Status: its kind, the code and FormatMessageA's text for it (in the
// ANSI code page, as every Text).
Status WindowsError(DWORD error);

// Byte index of the last backslash of text that is a character of its own in the code page
// (a 0x5C that is the second byte of a two-byte character is skipped); npos when there is none.
size_t FindLastBackslash(std::string_view text, UINT code_page);

// The part of path before FindLastBackslash; empty when there is no backslash.
Text FolderOfPath(std::string_view path, UINT code_page);

// True when text ends with a backslash that is a character of its own in the code page.
bool EndsWithBackslash(std::string_view text, UINT code_page);

// A name Windows gave in UTF-16, in the code page; *lossy tells whether some character of it has
// no form there. Best-fit stand-ins are refused: "a" for "ā" would name another file.
Text NarrowName(std::wstring_view name, UINT code_page, bool* lossy);

// The verbatim form ("\\?\C:\...", "\\?\UNC\server\share\...") of path, a path in the code
// page, as UTF-16 for the -W file calls. Windows then takes every name as it is on disk (a name
// ending in a dot or a space is no longer cut, "CON" is a file) and no MAX_PATH limit applies,
// which the -A calls keep even for verbatim paths (Wine, older Windows). A relative path is made
// absolute against the current folder first; "/" counts as a backslash, and empty, "." and ".."
// parts are resolved here. A path that is verbatim already or in the device namespace
// ("\\.\", where a bare device name such as NUL leads) is taken as it is.
std::wstring VerbatimPath(std::string_view path, UINT code_page);

}  // namespace quarnel::win32

#endif  // QUARNEL_ENGINE_PLATFORM_WIN32_WIN32_FILES_H_
