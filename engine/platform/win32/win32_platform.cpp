// Win32 implementation of the platform layer. Every path is a byte string in the ANSI code page
// and goes to the -A functions as it is; the backslash is the separator.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "engine/platform/platform.h"
#include "engine/platform/win32/win32_files.h"

#include <bcrypt.h>

namespace quarnel {
namespace win32 {
namespace {

bool IsOneOf(DWORD error, std::initializer_list<DWORD> errors) {
  return std::find(errors.begin(), errors.end(), error) != errors.end();
}

Status::Code CodeOf(DWORD error) {
  using Code = Status::Code;
  // A sharing or lock violation: another program holds the file so that it cannot be had now.
  if (IsOneOf(error, {ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT, ERROR_SHARING_VIOLATION,
                      ERROR_LOCK_VIOLATION})) {
    return Code::kPermissionDenied;
  }
  if (IsOneOf(error, {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE,
                      ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME, ERROR_DELETE_PENDING})) {
    return Code::kNotFound;
  }
  if (IsOneOf(error, {ERROR_CRC, ERROR_SECTOR_NOT_FOUND, ERROR_WRITE_FAULT, ERROR_READ_FAULT,
                      ERROR_GEN_FAILURE, ERROR_NOT_READY, ERROR_IO_DEVICE,
                      ERROR_DEVICE_NOT_CONNECTED, ERROR_UNEXP_NET_ERR, ERROR_NETNAME_DELETED})) {
    return Code::kIoError;
  }
  if (IsOneOf(error, {ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL})) return Code::kNoSpace;
  if (error == ERROR_DIRECTORY) return Code::kNotAFolder;
  if (IsOneOf(error, {ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY})) return Code::kOutOfMemory;
  // A chain of links that comes back on itself.
  if (error == ERROR_CANT_RESOLVE_FILENAME) return Code::kLinkCycle;
  return Code::kOther;
}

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

}  // namespace

Status WindowsError(DWORD error) {
  char text[512];
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
  return OsFailure(CodeOf(error), static_cast<int>(error), std::string_view(text, n));
}

size_t FindLastBackslash(std::string_view text, UINT code_page) {
  size_t last = std::string_view::npos;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<BYTE>(text[i]);
    if (i + 1 < text.size() && ::IsDBCSLeadByteEx(code_page, byte)) {
      i += 2;  // the next byte belongs to this character, whatever its value
      continue;
    }
    if (byte == '\\') last = i;
    ++i;
  }
  return last;
}

Text FolderOfPath(std::string_view path, UINT code_page) {
  const size_t slash = FindLastBackslash(path, code_page);
  return slash == std::string_view::npos ? Text() : Text(path.substr(0, slash));
}

Status AppendInPlace(const Text& path, std::string_view bytes, int attempts,
                     const std::function<void(int)>& wait) {
  if (path.empty()) return WindowsError(ERROR_PATH_NOT_FOUND);
  ScopedHandle file;
  for (int attempt = 0;; ++attempt) {
    // Readers may look on; no other writer may come in until the record is whole.
    file = ScopedHandle(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.is_valid()) break;
    const DWORD error = ::GetLastError();
    const bool held_elsewhere = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!held_elsewhere || attempt + 1 >= attempts) return WindowsError(error);
    if (wait) wait(attempt);
  }
  LARGE_INTEGER old_size;
  const LARGE_INTEGER zero = {};
  if (!::GetFileSizeEx(file.get(), &old_size) ||
      !::SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) {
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

}  // namespace win32

namespace {

using win32::ScopedHandle;
using win32::WindowsError;

// Sharing conflicts with another program are retried for about a second, then the record is
// dropped: the scan must not stall behind an editor that keeps the log open.
constexpr int kAppendAttempts = 20;
constexpr DWORD kAppendRetryMilliseconds = 50;

// A name with '?' came through the code page lossily (the character has no ANSI form) and opens
// nothing; the short name, where the volume keeps one, still reaches the entry.
bool NameIsUsable(const char* name) {
  return std::string_view(name).find('?') == std::string_view::npos;
}

class Win32DirectorySearch final : public DirectorySearch {
 public:
  // find is INVALID_HANDLE_VALUE for a search that matched nothing; first is then ignored.
  Win32DirectorySearch(HANDLE find, const WIN32_FIND_DATAA& first)
      : find_(find), current_(first), have_current_(find != INVALID_HANDLE_VALUE),
        ended_(find == INVALID_HANDLE_VALUE) {}
  ~Win32DirectorySearch() override {
    if (find_ != INVALID_HANDLE_VALUE) ::FindClose(find_);
  }

  bool Next(DirEntry* entry) override {
    if (ended_) return false;
    if (!have_current_ && !::FindNextFileA(find_, &current_)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_NO_MORE_FILES) status_ = WindowsError(error);  // a failure part-way
      ended_ = true;
      return false;
    }
    have_current_ = false;
    const char* name = current_.cFileName;
    if (!NameIsUsable(name) && current_.cAlternateFileName[0] != '\0') {
      name = current_.cAlternateFileName;
    }
    entry->name = name;
    entry->is_folder = (current_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
  }

  Status status() const override { return status_; }

 private:
  HANDLE find_;
  WIN32_FIND_DATAA current_;
  bool have_current_;
  bool ended_;
  Status status_;
};

class Win32File final : public ReadableFile {
 public:
  Win32File(ScopedHandle file, uint64_t size) : file_(std::move(file)), size_(size) {}

  Status Read(char* buf, size_t n, size_t* got) override {
    // ReadFile counts in DWORDs; large reads go in slices and the caller loops.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, size_t{1} << 30));
    DWORD read = 0;
    if (!::ReadFile(file_.get(), buf, want, &read, nullptr)) {
      *got = 0;
      return WindowsError(::GetLastError());
    }
    *got = read;
    return Status::Ok();
  }
  uint64_t Size() const override { return size_; }

  FileVersion Version() const override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file_.get(), &info)) return FileVersion{};
    auto join = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
    return FileVersion{join(info.nFileIndexHigh, info.nFileIndexLow),
                       join(info.nFileSizeHigh, info.nFileSizeLow),
                       join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
                       0};
  }

 private:
  ScopedHandle file_;
  uint64_t size_;
};

// SHA-256 by the system's CNG.
class CngSha256 final : public Sha256Hasher {
 public:
  CngSha256(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE hash)
      : algorithm_(algorithm), hash_(hash) {}
  ~CngSha256() override {
    ::BCryptDestroyHash(hash_);
    ::BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  void Update(const char* data, size_t n) override {
    while (ok_ && n > 0) {
      const ULONG part = static_cast<ULONG>(std::min<size_t>(n, ULONG{1} << 30));
      ok_ = BCRYPT_SUCCESS(::BCryptHashData(
          hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), part, 0));
      data += part;
      n -= part;
    }
  }
  bool Finish(uint8_t digest[32]) override {
    return ok_ && BCRYPT_SUCCESS(::BCryptFinishHash(hash_, digest, 32, 0));
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_;
  BCRYPT_HASH_HANDLE hash_;
  bool ok_ = true;
};

class Win32Platform final : public PlatformBase {
 public:
  Status StartSearch(const Text& search_path, std::unique_ptr<DirectorySearch>* search) override {
    search->reset();
    if (search_path.empty()) return WindowsError(ERROR_PATH_NOT_FOUND);
    WIN32_FIND_DATAA first = {};
    HANDLE find = ::FindFirstFileA(search_path.c_str(), &first);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      const size_t slash = win32::FindLastBackslash(search_path, ::GetACP());
      // With its backslash the folder's name holds for a drive's root too.
      const Text folder = slash == Text::npos ? Text(".") : search_path.substr(0, slash + 1);
      // "Not found" in a folder that is there: nothing matched the pattern, which is no failure
      // (a drive's root has no "." to match).
      if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) || !IsFolder(folder)) {
        // A file searched as a folder is a bad folder name to Windows but a bad name to Wine:
        // one answer for both.
        if (slash != Text::npos && IsFile(search_path.substr(0, slash))) {
          return WindowsError(ERROR_DIRECTORY);
        }
        return WindowsError(error);
      }
    }
    *search = std::make_unique<Win32DirectorySearch>(find, first);
    return Status::Ok();
  }

  bool IsFolder(const Text& path) override {
    if (path.empty()) return false;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool GetFolderId(const Text& folder, FolderId* id) override {
    // Backup semantics open folders; no access right is asked, so nobody is kept out.
    ScopedHandle handle(::CreateFileA(folder.empty() ? "\\" : folder.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.is_valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle.get(), &info)) return false;
    id->device = info.dwVolumeSerialNumber;
    id->inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
  }

  // known_regular spares nothing here: nothing is looked at before the open, and what was opened
  // is checked every time.
  Status OpenForRead(const Text& path, bool /*known_regular*/,
                     std::unique_ptr<ReadableFile>* file) override {
    file->reset();
    if (path.empty()) return WindowsError(ERROR_FILE_NOT_FOUND);
    // Others may read meanwhile, nobody may write: a file open for writing elsewhere fails here.
    ScopedHandle handle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.is_valid()) {
      const DWORD error = ::GetLastError();
      // A folder opened as a file is refused as "access denied", which would send a reader of
      // the reason looking for a permission.
      if (error == ERROR_ACCESS_DENIED && IsFolder(path)) {
        return OsFailure(Status::Code::kOther, static_cast<int>(error), "is a folder");
      }
      return WindowsError(error);
    }
    // Device names (CON, COM1, a pipe) open too; only disk files are scanned.
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
      return MakeStatus(Status::Code::kSpecialFile);
    }
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle.get(), &size)) return WindowsError(::GetLastError());
    *file = std::make_unique<Win32File>(std::move(handle), static_cast<uint64_t>(size.QuadPart));
    return Status::Ok();
  }

  Status WriteWholeFile(const Text& path, std::string_view bytes) override {
    if (path.empty()) return WindowsError(ERROR_PATH_NOT_FOUND);
    ScopedHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_valid()) return WindowsError(::GetLastError());
    Status status = win32::WriteAll(file.get(), bytes);
    if (!file.Close() && status.ok()) status = WindowsError(::GetLastError());
    return status;
  }

  std::unique_ptr<Sha256Hasher> NewSha256() override {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return nullptr;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
      ::BCryptCloseAlgorithmProvider(algorithm, 0);
      return nullptr;
    }
    return std::make_unique<CngSha256>(algorithm, hash);
  }

  bool EndsWithSeparator(std::string_view text) override {
    return !text.empty() && win32::FindLastBackslash(text, ::GetACP()) == text.size() - 1;
  }

  void PumpEvents() override {
    MSG msg = {};
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }

  std::string_view Local(const LocalText& text) const override { return text.gbk; }

 protected:
  // The share mode keeps other processes out; threads of this one queue in the caller.
  // The share mode's retries already end after about a second; the record is then dropped.
  Status AppendInPlace(const Text& path, std::string_view bytes, AppendNote*) override {
    return win32::AppendInPlace(path, bytes, kAppendAttempts,
                                [](int) { ::Sleep(kAppendRetryMilliseconds); });
  }

  Text FindProgramDirectory() override {
    std::string exe(MAX_PATH, '\0');
    for (;;) {
      const DWORD n = ::GetModuleFileNameA(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
      if (n == 0) {
        exe.clear();
        break;
      }
      if (n < exe.size()) {
        exe.resize(n);
        break;
      }
      if (exe.size() >= 32768) {  // beyond any Windows path: keep what came
        exe.resize(n);
        break;
      }
      exe.resize(exe.size() * 2);  // cut short: a longer path than MAX_PATH
    }
    return win32::FolderOfPath(exe, ::GetACP());
  }

 private:
  static bool IsFile(const Text& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // Through UTF-16: bytes that are no character of the ANSI code page have no UTF-8 form.
  bool ToUtf8(std::string_view system_bytes, std::string* utf8) const override {
    utf8->clear();
    if (system_bytes.empty()) return true;
    if (system_bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    const int in = static_cast<int>(system_bytes.size());
    const int wide_size = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, system_bytes.data(),
                                                in, nullptr, 0);
    if (wide_size <= 0) return false;
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, system_bytes.data(), in, wide.data(),
                              wide_size) != wide_size) {
      return false;
    }
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    utf8->resize(static_cast<size_t>(size));
    return ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8->data(), size, nullptr,
                                 nullptr) == size;
  }
};

}  // namespace

Platform& Platform::Default() {
  // Never destroyed: workers may outlive main.
  static Win32Platform* platform = new Win32Platform();
  return *platform;
}

}  // namespace quarnel
