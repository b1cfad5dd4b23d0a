#include "engine/platform/win32/log_append.h"

#include <algorithm>
#include <new>
#include <string>

namespace quarnel::win32 {
namespace {

// Sharing conflicts with another program are retried for about a second, then the record is
// dropped: the scan must not stall behind an editor that keeps the log open.
constexpr int kAppendAttempts = 20;
constexpr DWORD kAppendRetryMilliseconds = 50;

// Writes all of bytes at the file pointer. WriteFile counts in DWORDs: large writes go in slices.
Status WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), want, &written, nullptr)) {
      return WindowsError(::GetLastError());
    }
    if (written == 0) return WindowsError(ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  return Status::Ok();
}

// Waits between the tries of an open that another program's share mode refused.
void WaitForHolder(int /*attempt*/) { ::Sleep(kAppendRetryMilliseconds); }

}  // namespace

Status AppendInPlace(const Text& path, std::string_view bytes, int attempts,
                     const std::function<void(int)>& wait,
                     const std::function<bool(HANDLE file, uint64_t size)>& unless) {
  if (path.empty()) return WindowsError(ERROR_PATH_NOT_FOUND);
  const std::wstring verbatim = VerbatimPath(path, ::GetACP());
  ScopedHandle file;
  for (int attempt = 0;; ++attempt) {
    // Readers may look on; no other writer may come in until the record is whole.
    const DWORD access = unless ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    file = ScopedHandle(::CreateFileW(verbatim.c_str(), access, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.is_valid()) break;
    const DWORD error = ::GetLastError();
    const bool held_elsewhere = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!held_elsewhere || attempt + 1 >= attempts) return WindowsError(error);
    if (wait) wait(attempt);
  }
  LARGE_INTEGER old_size;
  const LARGE_INTEGER zero = {};
  if (!::GetFileSizeEx(file.get(), &old_size)) return WindowsError(::GetLastError());
  if (unless && unless(file.get(), static_cast<uint64_t>(old_size.QuadPart))) return Status::Ok();
  if (!::SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) {
    return WindowsError(::GetLastError());
  }
  Status status = WriteAll(file.get(), bytes);
  if (!status.ok()) {
    // A record is whole or absent: take back a partial write (a full disk, say).
    if (::SetFilePointerEx(file.get(), old_size, nullptr, FILE_BEGIN)) {
      ::SetEndOfFile(file.get());
    }
  }
  if (!file.Close() && status.ok()) status = WindowsError(::GetLastError());
  return status;
}

// The share mode keeps other processes out; threads of this one queue in the caller. The share
// mode's retries already end after about a second; the record is then dropped. A WriteFile is not
// cut short by the end of its process: no journal is kept here.
Status AppendToLog(const Text& path, std::string_view bytes) {
  return AppendInPlace(path, bytes, kAppendAttempts, WaitForHolder);
}

Status AppendToLogUnless(const Text& path, std::string_view record, uint64_t* seen,
                         const std::function<bool(std::string_view fresh)>& held, bool* appended) {
  bool is_held = false;
  bool read_failed = false;
  const auto look = [&](HANDLE file, uint64_t size) {
    const uint64_t from = *seen <= size ? *seen : 0;
    std::string fresh(static_cast<size_t>(size - from), '\0');
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(from);
    size_t got = 0;
    if (::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
      while (got < fresh.size()) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(fresh.size() - got, 1u << 20));
        if (!::ReadFile(file, fresh.data() + got, want, &n, nullptr) || n == 0) break;
        got += n;
      }
    }
    read_failed = got < fresh.size();
    fresh.resize(got);
    *seen = from + got;
    is_held = held(fresh);
    return is_held || read_failed;
  };
  Status status;
  try {
    status = AppendInPlace(path, record, kAppendAttempts, WaitForHolder, look);
  } catch (const std::bad_alloc&) {
    return MakeStatus(Status::Code::kOutOfMemory);
  }
  if (status.ok() && read_failed && !is_held) return MakeStatus(Status::Code::kIoError);
  *appended = status.ok() && !is_held;
  if (*appended) *seen += record.size();
  return status;
}

}  // namespace quarnel::win32
