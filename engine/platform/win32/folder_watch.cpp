#include "engine/platform/win32/folder_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/platform/win32/win32_files.h"

namespace quarnel::win32 {
namespace {

// Names made, moved or written and sizes changed: what may leave something new to examine.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// A folder's buffer: a read on a network share takes no more than 64 KiB.
constexpr DWORD kBufferBytes = 64 * 1024;
// The key of Wake's packet on the port; a folder's key is its place in the list.
constexpr ULONG_PTR kWakeKey = ~ULONG_PTR{0};

// One watched folder and its read under way.
struct Watched {
  Text path;              // as given
  std::wstring verbatim;  // as the file calls take it
  ScopedHandle folder;
  ScopedHandle done;  // the read's event, waited for when the read is cancelled
  OVERLAPPED overlapped = {};
  // DWORD-aligned, as the records in it must be.
  std::vector<DWORD> buffer = std::vector<DWORD>(kBufferBytes / sizeof(DWORD));
  bool reading = false;
};

Status AboutFolder(const Text& folder, const Status& status) {
  return Status(status.code(), status.os_error(), ConcatText({folder, ": ", status.message()}));
}

std::wstring Below(const std::wstring& folder, std::wstring_view name) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += name;
  return path;
}

std::vector<std::wstring_view> SplitAtBackslashes(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  for (size_t at; (at = path.find(L'\\')) != std::wstring_view::npos;) {
    parts.push_back(path.substr(0, at));
    path.remove_prefix(at + 1);
  }
  parts.push_back(path);
  return parts;
}

// GetShortPathNameW's answer for path; empty on failure.
std::wstring ShortPath(const std::wstring& path) {
  const DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring short_path(size, L'\0');
  const DWORD n = ::GetShortPathNameW(path.c_str(), short_path.data(), size);
  short_path.resize(n < size ? n : 0);
  return short_path;
}

// name, a path below the watched folder (whole: the same path with the folder's verbatim form
// before it), in the code page. A part that has no form there is given by its short name where the
// volume keeps one, as the directory search lists it, so that the path opens.
Text CodePageName(const std::wstring& whole, std::wstring_view name, UINT code_page) {
  bool lossy = false;
  Text narrow = NarrowName(name, code_page, &lossy);
  if (!lossy) return narrow;
  const std::vector<std::wstring_view> parts = SplitAtBackslashes(name);
  const std::wstring short_whole = ShortPath(whole);
  std::vector<std::wstring_view> short_parts = SplitAtBackslashes(short_whole);
  if (short_whole.empty() || short_parts.size() < parts.size()) return narrow;
  short_parts.erase(short_parts.begin(), short_parts.end() - parts.size());
  narrow.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    Text part = NarrowName(parts[i], code_page, &lossy);
    if (lossy) part = NarrowName(short_parts[i], code_page, &lossy);
    narrow += ConcatText({i == 0 ? "" : "\\", part});
  }
  return narrow;
}

// What one record of a read tells, if anything: a name made, moved in or written.
void TellRecord(const Watched& watched, DWORD action, std::wstring_view name,
                std::vector<FolderChange>* changes) {
  // A removed name or a name moved away leaves nothing to examine.
  if (action != FILE_ACTION_ADDED && action != FILE_ACTION_MODIFIED &&
      action != FILE_ACTION_RENAMED_NEW_NAME) {
    return;
  }
  const std::wstring whole = Below(watched.verbatim, name);
  const DWORD attributes = ::GetFileAttributesW(whole.c_str());
  const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
  // Gone again: its removal ends the matter. Any other failure to look is left for the scan of
  // the file to tell.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
  const bool is_folder = error == ERROR_SUCCESS && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A folder is written whenever a name in it changes, and that name is told itself.
  if (is_folder && action == FILE_ACTION_MODIFIED) return;
  const UINT code_page = ::GetACP();
  FolderChange change;
  change.kind = is_folder ? FolderChange::Kind::kFolder : FolderChange::Kind::kFile;
  change.path = ConcatText({watched.path, EndsWithBackslash(watched.path, code_page) ? "" : "\\",
                            CodePageName(whole, name, code_page)});
  changes->push_back(std::move(change));
}

// The records of a read that completed with bytes of them, in order.
void TellRecords(const Watched& watched, DWORD bytes, std::vector<FolderChange>* changes) {
  const char* const start = reinterpret_cast<const char*>(watched.buffer.data());
  const size_t head = offsetof(FILE_NOTIFY_INFORMATION, FileName);
  for (size_t at = 0; at + head <= bytes;) {
    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(start + at);
    if (at + head + record->FileNameLength > bytes) break;
    TellRecord(watched, record->Action,
               std::wstring_view(record->FileName, record->FileNameLength / sizeof(WCHAR)),
               changes);
    if (record->NextEntryOffset == 0) break;
    at += record->NextEntryOffset;
  }
}

Status StartRead(Watched* watched) {
  watched->overlapped = {};
  watched->overlapped.hEvent = watched->done.get();
  if (!::ReadDirectoryChangesW(watched->folder.get(), watched->buffer.data(), kBufferBytes, TRUE,
                               kNotifyFilter, nullptr, &watched->overlapped, nullptr)) {
    return WindowsError(::GetLastError());
  }
  watched->reading = true;
  return Status::Ok();
}

// Opens the folder for its watch, its reads completing to port under key.
Status OpenWatched(const Text& path, HANDLE port, ULONG_PTR key, Watched* watched) {
  if (path.empty()) return WindowsError(ERROR_PATH_NOT_FOUND);
  watched->path = path;
  watched->verbatim = VerbatimPath(path, ::GetACP());
  // Backup semantics open folders; every share is granted, so nobody is kept out by the watch.
  watched->folder = ScopedHandle(
      ::CreateFileW(watched->verbatim.c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!watched->folder.is_valid()) return WindowsError(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(watched->folder.get(), &info)) {
    return WindowsError(::GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return WindowsError(ERROR_DIRECTORY);
  }
  watched->done = ScopedHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!watched->done.is_valid() || !::CreateIoCompletionPort(watched->folder.get(), port, key, 0)) {
    return WindowsError(::GetLastError());
  }
  return StartRead(watched);
}

class Win32FolderWatch final : public FolderWatch {
 public:
  Win32FolderWatch() : port_(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)) {}

  // The system writes into a read's buffer until the read has ended: each read under way is
  // cancelled and waited for before its buffer goes.
  ~Win32FolderWatch() override {
    for (const auto& watched : folders_) {
      if (!watched->reading) continue;
      ::CancelIoEx(watched->folder.get(), &watched->overlapped);
      DWORD bytes = 0;
      ::GetOverlappedResult(watched->folder.get(), &watched->overlapped, &bytes, TRUE);
    }
  }

  Status Start(const TextList& folders) {
    if (!port_.is_valid()) return WindowsError(::GetLastError());
    for (const Text& path : folders) {
      folders_.push_back(std::make_unique<Watched>());
      const Status opened =
          OpenWatched(path, port_.get(), folders_.size() - 1, folders_.back().get());
      if (!opened.ok()) return AboutFolder(path, opened);
    }
    return Status::Ok();
  }

  std::string_view Method() const override { return "ReadDirectoryChangesW"; }

  Status Wait(std::chrono::milliseconds timeout, std::vector<FolderChange>* changes) override {
    if (!failure_.ok()) return failure_;
    const size_t had = changes->size();
    const ULONGLONG deadline = ::GetTickCount64() + Milliseconds(timeout);
    // Once something is told, only what is queued already is taken along, and no more reads than
    // there are folders: a read started again may end at once while files keep changing.
    for (size_t taken = 0; changes->size() == had || taken < folders_.size(); ++taken) {
      const ULONGLONG now = ::GetTickCount64();
      const DWORD wait =
          changes->size() > had || now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok = ::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, wait);
      const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
      if (overlapped == nullptr) {
        // Wake's packet is the only one that comes without a read.
        if (ok) woken_.store(false);
        if (ok || error == WAIT_TIMEOUT) return Status::Ok();
        return failure_ = WindowsError(error);
      }
      Watched& watched = *folders_[key];
      const Status read = ReadEnded(&watched, error, bytes, changes);
      if (!read.ok()) return failure_ = AboutFolder(watched.path, read);
    }
    return Status::Ok();
  }

  // A console control handler runs on a thread of its own: a packet on the port reaches the Wait
  // from there. One packet serves however many Wakes come before a Wait takes it.
  void Wake() override {
    if (!woken_.exchange(true)) ::PostQueuedCompletionStatus(port_.get(), 0, kWakeKey, nullptr);
  }

 private:
  // timeout in the port's unit, never INFINITE.
  static DWORD Milliseconds(std::chrono::milliseconds timeout) {
    return static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
  }

  // Tells what the folder's read delivered and starts its next one. A read that ended with
  // nothing lost its changes: the system's buffer overflowed.
  static Status ReadEnded(Watched* watched, DWORD error, DWORD bytes,
                          std::vector<FolderChange>* changes) {
    watched->reading = false;
    if (error == ERROR_NOTIFY_ENUM_DIR || (error == ERROR_SUCCESS && bytes == 0)) {
      changes->push_back(
          {FolderChange::Kind::kMissed, watched->path, "the change buffer overflowed"});
    } else if (error != ERROR_SUCCESS) {
      return WindowsError(error);
    } else {
      TellRecords(*watched, bytes, changes);
    }
    return StartRead(watched);
  }

  ScopedHandle port_;
  std::vector<std::unique_ptr<Watched>> folders_;
  std::atomic<bool> woken_{false};
  Status failure_;  // the failure that ended the watch
};

}  // namespace

Status WatchFolders(const TextList& folders, std::unique_ptr<FolderWatch>* watch) {
  watch->reset();
  auto started = std::make_unique<Win32FolderWatch>();
  const Status status = started->Start(folders);
  if (!status.ok()) return status;
  *watch = std::move(started);
  return Status::Ok();
}

}  // namespace quarnel::win32
