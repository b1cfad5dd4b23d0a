// POSIX implementation of the platform layer (Linux and other Unix systems).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/platform/platform.h"
#include "engine/platform/wildcard.h"
#include "engine/text.h"

namespace quarnel {
namespace {

constexpr off_t kSequentialHintSize = 4 << 20;

Status::Code CodeOf(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return Status::Code::kPermissionDenied;
    case ENOENT:
      return Status::Code::kNotFound;
    case EIO:
      return Status::Code::kIoError;
    case ENOSPC:
    case EDQUOT:
      return Status::Code::kNoSpace;
    case ENOTDIR:
      return Status::Code::kNotAFolder;
    case ENOMEM:
      return Status::Code::kOutOfMemory;
    case ELOOP:
      return Status::Code::kLinkCycle;
    default:
      return Status::Code::kOther;
  }
}

Status PosixError(int err) { return OsFailure(CodeOf(err), err, std::strerror(err)); }

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PosixError(errno);
    }
    if (n == 0) return PosixError(EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

class PosixDirectorySearch final : public DirectorySearch {
 public:
  PosixDirectorySearch(DIR* dir, std::string folder, std::string pattern)
      : dir_(dir), folder_(std::move(folder)), pattern_(std::move(pattern)),
        match_all_(IsMatchAllPattern(pattern_)) {}
  ~PosixDirectorySearch() override { ::closedir(dir_); }

  bool Next(DirEntry* entry) override {
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(dir_);
      if (d == nullptr) {
        // errno tells the end (0) from a failure part-way: either way no more entries.
        if (errno != 0) status_ = PosixError(errno);
        return false;
      }
      if (!match_all_ && !WildcardMatch(pattern_, d->d_name)) continue;
      entry->name = d->d_name;
      entry->is_folder = IsFolder(*d);
      entry->known_regular = d->d_type == DT_REG;
      return true;
    }
  }

  Status status() const override { return status_; }

  bool GetFolderId(FolderId* id) override {
    struct stat st;
    if (::fstat(::dirfd(dir_), &st) != 0) return false;
    id->device = static_cast<uint64_t>(st.st_dev);
    id->inode = static_cast<uint64_t>(st.st_ino);
    return true;
  }

 private:
  bool IsFolder(const dirent& d) const {
    if (d.d_type == DT_DIR) return true;
    if (d.d_type != DT_LNK && d.d_type != DT_UNKNOWN) return false;
    // A link counts as a folder when what it names is one, as the walk must enter it.
    struct stat st;
    const std::string full = folder_ + "/" + d.d_name;
    return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  DIR* dir_;
  std::string folder_;
  std::string pattern_;
  bool match_all_;
  Status status_;
};

class PosixFile final : public ReadableFile {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { ::close(fd_); }

  Status Read(char* buf, size_t n, size_t* got) override {
    for (;;) {
      const ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) {
        *got = static_cast<size_t>(r);
        return Status::Ok();
      }
      if (errno != EINTR) {
        *got = 0;
        return PosixError(errno);
      }
    }
  }
  uint64_t Size() const override { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

// OpenRegularFile's answer for something that is not a regular file.
constexpr int kSpecial = -100000;

// Opens path for reading when it names a regular file (links followed) and gives the descriptor
// with *st filled in; otherwise a negative errno, or kSpecial. A FIFO or a device is never
// opened, not even one put in a listed file's place since the listing: opening one may block,
// wake a writer or have effects of its own (a tape rewinds).
int OpenRegularFile(const Text& path, bool known_regular, struct stat* st) {
#ifdef O_PATH
  // A path handle opens nothing: what the path names is looked at before anything is opened.
  const int handle = OpenRetrying(path.c_str(), O_PATH);
  if (handle < 0) return -errno;
  int answer;
  if (::fstat(handle, st) != 0) {
    answer = -errno;
  } else if (!S_ISREG(st->st_mode)) {
    answer = S_ISDIR(st->st_mode) ? -EISDIR : kSpecial;
  } else {
    char via[40];
    std::snprintf(via, sizeof via, "/proc/self/fd/%d", handle);
    answer = OpenRetrying(via, O_RDONLY | O_NOCTTY);
    if (answer < 0) answer = -errno;
  }
  ::close(handle);
  if (answer != -ENOENT) return answer;
  // No /proc to reopen the handle through: open the path itself, as below.
#endif
  // Look before opening unless the listing already did, open without waiting on a FIFO, and look
  // again at what was opened: the entry may have been swapped since.
  if (!known_regular) {
    if (::stat(path.c_str(), st) != 0) return -errno;
    if (S_ISDIR(st->st_mode)) return -EISDIR;
    if (!S_ISREG(st->st_mode)) return kSpecial;
  }
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -errno;
  if (::fstat(fd, st) != 0) {
    const int err = errno;
    ::close(fd);
    return -err;
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    return S_ISDIR(st->st_mode) ? -EISDIR : kSpecial;
  }
  return fd;
}

class PosixPlatform final : public PlatformBase {
 public:
  Status StartSearch(const Text& search_path, std::unique_ptr<DirectorySearch>* search) override {
    search->reset();
    const size_t slash = search_path.rfind('/');
    std::string folder;
    std::string pattern;
    if (slash == std::string::npos) {
      folder = ".";
      pattern = search_path;
    } else {
      folder = slash == 0 ? std::string("/") : search_path.substr(0, slash);
      pattern = search_path.substr(slash + 1);
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return PosixError(errno);
    *search = std::make_unique<PosixDirectorySearch>(dir, std::move(folder), std::move(pattern));
    return Status::Ok();
  }

  bool IsFolder(const Text& path) override {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool GetFolderId(const Text& folder, FolderId* id) override {
    struct stat st;
    if (::stat(folder.empty() ? "/" : folder.c_str(), &st) != 0) return false;
    id->device = static_cast<uint64_t>(st.st_dev);
    id->inode = static_cast<uint64_t>(st.st_ino);
    return true;
  }

  Status OpenForRead(const Text& path, bool known_regular,
                     std::unique_ptr<ReadableFile>* file) override {
    file->reset();
    if (path.empty()) return PosixError(ENOENT);
    struct stat st;
    const int fd = OpenRegularFile(path, known_regular, &st);
    if (fd < 0) return fd == kSpecial ? MakeStatus(Status::Code::kSpecialFile) : PosixError(-fd);
#ifdef POSIX_FADV_SEQUENTIAL
    // Only worth a call where read-ahead has room to matter.
    if (st.st_size >= kSequentialHintSize) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    *file = std::make_unique<PosixFile>(fd, static_cast<uint64_t>(st.st_size));
    return Status::Ok();
  }

  Status WriteWholeFile(const Text& path, std::string_view bytes) override {
    if (path.empty()) return PosixError(ENOENT);
    const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return PosixError(errno);
    Status status = WriteAll(fd, bytes);
    if (::close(fd) != 0 && status.ok()) status = PosixError(errno);
    return status;
  }

  // fcntl locks are per process and do not keep this process's threads apart: the caller's
  // mutex does.
  Status AppendInPlace(const Text& path, std::string_view bytes) override {
    const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return PosixError(errno);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    do {
      rc = ::fcntl(fd, F_SETLKW, &lock);
    } while (rc != 0 && errno == EINTR);
    Status status;
    struct stat st;
    if (rc != 0 || ::fstat(fd, &st) != 0) {
      status = PosixError(errno);
    } else {
      status = WriteAll(fd, bytes);
      // A record is whole or absent: take back a partial write (a full disk, say).
      if (!status.ok()) (void)::ftruncate(fd, st.st_size);
    }
    // Closing drops the fcntl lock.
    if (::close(fd) != 0 && status.ok()) status = PosixError(errno);
    return status;
  }

  Text FindProgramDirectory() override {
    std::string exe;
    std::string buf(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
      if (n < 0) break;
      if (static_cast<size_t>(n) < buf.size()) {
        exe.assign(buf.data(), static_cast<size_t>(n));
        break;
      }
      buf.resize(buf.size() * 2);
    }
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
  }

  void PumpEvents() override {}

  // Names are bytes here: only those that already are UTF-8 have a UTF-8 form.
  bool ToUtf8(std::string_view system_bytes, std::string* utf8) const override {
    if (!IsValidUtf8(system_bytes)) return false;
    utf8->assign(system_bytes);
    return true;
  }
};

}  // namespace

Platform& Platform::Default() {
  static PosixPlatform* platform = new PosixPlatform();  // never destroyed: workers may outlive main
  return *platform;
}

}  // namespace quarnel
