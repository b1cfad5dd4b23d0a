// Win32 implementation of the platform layer. Every path is a byte string in the ANSI code page,
// the backslash its separator; the file calls take its verbatim form (VerbatimPath), so the names
// they reach are the ones listed, at any depth.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/platform/win32/folder_watch.h"
#include "engine/platform/win32/log_append.h"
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

// The index of the character after the one at i: a lead byte takes the byte after it along,
// whatever its value.
size_t NextCharacter(std::string_view text, size_t i, UINT code_page) {
  const bool lead =
      i + 1 < text.size() && ::IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[i]));
  return lead ? i + 2 : i + 1;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The parts of text between separators, empty ones included.
std::vector<std::string_view> SplitAtSeparators(std::string_view text, UINT code_page) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i = NextCharacter(text, i, code_page)) {
    if (!IsSeparator(text[i])) continue;
    parts.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool IsUncPath(std::string_view path) {
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

bool IsDrivePath(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
}

std::wstring Widen(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
  return wide;
}

// GetFullPathNameA's answer for path; empty on failure.
Text FullPathName(const Text& path) {
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return Text();
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);  // too short: n is the size needed
  }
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
  for (size_t i = 0; i < text.size(); i = NextCharacter(text, i, code_page)) {
    if (text[i] == '\\') last = i;
  }
  return last;
}

Text FolderOfPath(std::string_view path, UINT code_page) {
  const size_t slash = FindLastBackslash(path, code_page);
  return slash == std::string_view::npos ? Text() : Text(path.substr(0, slash));
}

bool EndsWithBackslash(std::string_view text, UINT code_page) {
  return !text.empty() && FindLastBackslash(text, code_page) == text.size() - 1;
}

Text NarrowName(std::wstring_view name, UINT code_page, bool* lossy) {
  *lossy = false;
  if (name.empty()) return Text();
  BOOL used_default = FALSE;
  // UTF-8 has a form for every character and takes neither the flag nor the question.
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL* asked = code_page == CP_UTF8 ? nullptr : &used_default;
  const int size = static_cast<int>(name.size());
  const int n =
      ::WideCharToMultiByte(code_page, flags, name.data(), size, nullptr, 0, nullptr, asked);
  Text narrow(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(code_page, flags, name.data(), size, narrow.data(), n, nullptr, asked);
  }
  *lossy = used_default != FALSE;
  return narrow;
}

std::wstring VerbatimPath(std::string_view path, UINT code_page) {
  const std::string_view head = path.substr(0, 4);
  if (head == "\\\\?\\" || head == "\\\\.\\") return Widen(path, code_page);
  Text absolute(path);
  if (!IsUncPath(path) && !IsDrivePath(path)) {
    // A bare name that Windows takes for a device (NUL, CON) stays one; inside a path it is a
    // file's name like any other.
    if (SplitAtSeparators(path, code_page).size() == 1 && path.find(':') == Text::npos) {
      const Text whole = FullPathName(absolute);
      if (whole.substr(0, 4) == "\\\\.\\") return Widen(whole, code_page);
    }
    // Only the base is resolved by Windows: in the rest it would cut the dots and spaces that
    // end a name. The base is the current folder, the current drive's root ("\x") or a drive's
    // current folder ("D:x").
    Text base = ".";
    std::string_view rest = path;
    if (path.size() >= 2 && path[1] == ':') {
      base = Text(path.substr(0, 2));
      rest.remove_prefix(2);
    } else if (!path.empty() && IsSeparator(path[0])) {
      base = "\\";
      rest.remove_prefix(1);
    }
    absolute = ConcatText({FullPathName(base), "\\", rest});
    if (!IsUncPath(absolute) && !IsDrivePath(absolute)) return Widen(path, code_page);
  }

  const std::vector<std::string_view> parts = SplitAtSeparators(absolute, code_page);
  std::string verbatim = "\\\\?\\";
  size_t below_root;
  if (IsUncPath(absolute)) {  // "", "", server, share, ...
    verbatim += "UNC\\";
    for (size_t i = 2; i < std::min<size_t>(parts.size(), 4); ++i) {
      verbatim += parts[i];
      verbatim += '\\';
    }
    below_root = 4;
  } else {  // "D:", ...
    verbatim += parts[0];
    verbatim += '\\';
    below_root = 1;
  }
  std::vector<std::string_view> names;
  for (size_t i = below_root; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    if (parts[i] == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(parts[i]);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) verbatim += '\\';
    verbatim += names[i];
  }
  return Widen(verbatim, code_page);
}

}  // namespace win32

namespace {

using win32::NarrowName;
using win32::ScopedHandle;
using win32::WindowsError;

class Win32DirectorySearch final : public DirectorySearch {
 public:
  // find is INVALID_HANDLE_VALUE for a search that matched nothing; first is then ignored.
  Win32DirectorySearch(HANDLE find, const WIN32_FIND_DATAW& first)
      : find_(find),
        current_(first),
        have_current_(find != INVALID_HANDLE_VALUE),
        ended_(find == INVALID_HANDLE_VALUE) {}
  ~Win32DirectorySearch() override {
    if (find_ != INVALID_HANDLE_VALUE) ::FindClose(find_);
  }

  bool Next(DirEntry* entry) override {
    if (ended_) return false;
    if (!have_current_ && !::FindNextFileW(find_, &current_)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_NO_MORE_FILES) status_ = WindowsError(error);  // a failure part-way
      ended_ = true;
      return false;
    }
    have_current_ = false;
    const UINT code_page = ::GetACP();
    bool lossy = false;
    entry->name = NarrowName(current_.cFileName, code_page, &lossy);
    // A name that the code page cannot hold opens nothing; the short name, where the volume
    // keeps one, still reaches the entry.
    if (lossy && current_.cAlternateFileName[0] != L'\0') {
      entry->name = NarrowName(current_.cAlternateFileName, code_page, &lossy);
    }
    entry->is_folder = (current_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A reparse point's tag is in dwReserved0: links and junctions lead elsewhere; other tags
    // (deduplicated or cloud files) hold their own content.
    entry->is_link = (current_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                     (current_.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                      current_.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    return true;
  }

  Status status() const override { return status_; }

 private:
  HANDLE find_;
  WIN32_FIND_DATAW current_;
  bool have_current_;
  bool ended_;
  Status status_;
};

class Win32File final : public ReadableFile {
 public:
  Win32File(ScopedHandle file, const BY_HANDLE_FILE_INFORMATION& info)
      : file_(std::move(file)), opened_(VersionOf(info)), size_(opened_.size) {}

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
    return VersionOf(info);
  }
  FileVersion OpenedVersion() const override { return opened_; }

 private:
  static FileVersion VersionOf(const BY_HANDLE_FILE_INFORMATION& info) {
    auto join = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
    return FileVersion{
        join(info.nFileIndexHigh, info.nFileIndexLow), join(info.nFileSizeHigh, info.nFileSizeLow),
        join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime), 0,
        info.dwVolumeSerialNumber};
  }

  ScopedHandle file_;
  FileVersion opened_;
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
      ok_ = BCRYPT_SUCCESS(
          ::BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), part, 0));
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
  Status StartSearch(const Text& folder, std::unique_ptr<DirectorySearch>* search) override {
    search->reset();
    if (folder.empty()) return WindowsError(ERROR_PATH_NOT_FOUND);
    // FindFirstFile takes a pattern as the path's last part: "*.*" matches every name.
    const Text search_path = ConcatText({folder, EndsWithSeparator(folder) ? "" : "\\", "*.*"});
    WIN32_FIND_DATAW first = {};
    HANDLE find = ::FindFirstFileW(Verbatim(search_path).c_str(), &first);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      const size_t slash = win32::FindLastBackslash(search_path, ::GetACP());
      // With its backslash the folder's name holds for a drive's root too.
      const Text searched = search_path.substr(0, slash + 1);
      // "Not found" in a folder that is there: it has no entry, which is no failure (a drive's
      // root has no "." to list).
      if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) || !IsFolder(searched)) {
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
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool GetFolderId(const Text& folder, FolderId* id) override {
    // Backup semantics open folders; no access right is asked, so nobody is kept out.
    ScopedHandle handle(::CreateFileW(Verbatim(folder.empty() ? "\\" : folder).c_str(),
                                      FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.is_valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle.get(), &info)) return false;
    id->device = info.dwVolumeSerialNumber;
    id->inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
  }

  Status WatchFolders(const TextList& folders, std::unique_ptr<FolderWatch>* watch) override {
    return win32::WatchFolders(folders, watch);
  }

  // known_regular spares nothing here: nothing is looked at before the open, and what was opened
  // is checked every time.
  Status OpenForRead(const Text& path, bool /*known_regular*/,
                     std::unique_ptr<ReadableFile>* file) override {
    file->reset();
    if (path.empty()) return WindowsError(ERROR_FILE_NOT_FOUND);
    // Others may read meanwhile, nobody may write: a file open for writing elsewhere fails here.
    ScopedHandle handle(::CreateFileW(Verbatim(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
    // Size, identity and version in one call: the scan tells the hit log by its identity.
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle.get(), &info)) return WindowsError(::GetLastError());
    *file = std::make_unique<Win32File>(std::move(handle), info);
    return Status::Ok();
  }

  double CpuSeconds() override {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
    auto seconds = [](const FILETIME& t) {
      return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                 t.dwLowDateTime) *
             1e-7;  // 100 ns units
    };
    return seconds(kernel) + seconds(user);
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

  Status MakeFolder(const Text& path) override {
    if (path.empty()) return WindowsError(ERROR_PATH_NOT_FOUND);
    if (::CreateDirectoryW(Verbatim(path).c_str(), nullptr)) return Status::Ok();
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS && IsFolder(path) ? Status::Ok() : WindowsError(error);
  }

  // Windows has no plain question for it: a file is made there and gone again on closing.
  bool CanWriteIn(const Text& folder) override {
    if (folder.empty()) return false;
    const Text probe = ConcatText({folder, "\\quarnel-", std::to_string(::GetCurrentProcessId()),
                                   "-", std::to_string(::GetCurrentThreadId()), ".tmp"});
    ScopedHandle file(::CreateFileW(Verbatim(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file.is_valid();
  }

  bool EndsWithSeparator(std::string_view text) override {
    return win32::EndsWithBackslash(text, ::GetACP());
  }

  Text Environment(std::string_view name) override {
    const std::string key(name);
    std::string value(256, '\0');
    for (;;) {
      const DWORD n =
          ::GetEnvironmentVariableA(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n < value.size()) {
        value.resize(n);  // 0 when it is not set
        return value;
      }
      value.resize(n);  // too short: n is the size needed
    }
  }

  void PumpEvents() override {
    MSG msg = {};
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }

 protected:
  // The log's append lives in log_append.cpp; the caller's gate keeps this process's appends
  // apart.
  Status AppendInPlace(const Text& path, std::string_view bytes,
                       const std::vector<size_t>& /*record_ends*/, AppendNote*) override {
    return win32::AppendToLog(path, bytes);
  }

  Status AppendUnlessInPlace(const Text& path, std::string_view record, uint64_t* seen,
                             const std::function<bool(std::string_view fresh)>& held,
                             bool* appended) override {
    return win32::AppendToLogUnless(path, record, seen, held, appended);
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
  static std::wstring Verbatim(const Text& path) { return win32::VerbatimPath(path, ::GetACP()); }

  static DWORD Attributes(const Text& path) {
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(Verbatim(path).c_str());
  }

  static bool IsFile(const Text& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // Through UTF-16: bytes that are no character of the ANSI code page have no UTF-8 form.
  bool ToUtf8(std::string_view system_bytes, std::string* utf8) const override {
    utf8->clear();
    if (system_bytes.empty()) return true;
    if (system_bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    const int in = static_cast<int>(system_bytes.size());
    const int wide_size =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, system_bytes.data(), in, nullptr, 0);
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
