#include "engine/platform/posix/posix_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "engine/platform/posix/posix_calls.h"

namespace quarnel::posix {
namespace {

constexpr off_t kSequentialHintSize = 4 << 20;

class PosixFile final : public ReadableFile {
 public:
  PosixFile(int fd, const struct stat& st, FirstBytes first, Text path)
      : fd_(fd),
        size_(static_cast<uint64_t>(st.st_size)),
        opened_(VersionOf(st)),
        first_(std::move(first)),
        path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (first_.error != 0) return PosixError(std::exchange(first_.error, 0));
    if (taken_ < first_.size) {
      *got = std::min(n, first_.size - taken_);
      std::memcpy(buf, first_.data + taken_, *got);
      taken_ += *got;
      return Status::Ok();
    }
    if (fd_ < 0) return Status::Ok();  // read whole, and closed since
    const ssize_t r = RetryOnSignal([&] { return ::read(fd_, buf, n); });
    if (r < 0) return PosixError(errno);
    *got = static_cast<size_t>(r);
    return Status::Ok();
  }
  uint64_t Size() const override { return size_; }

  FileVersion Version() const override {
    struct stat st;
    if (fd_ >= 0) return ::fstat(fd_, &st) == 0 ? VersionOf(st) : FileVersion{};
    // Closed once read whole: the name in its folder, not followed if a link is there now (a
    // path too long for one call is looked up in steps).
    int rc = ::lstat(path_.c_str(), &st);
    if (rc != 0 && errno == ENAMETOOLONG) rc = StatPath(path_, &st);
    return rc == 0 ? VersionOf(st) : FileVersion{};
  }
  FileVersion OpenedVersion() const override { return opened_; }

 private:
  int fd_;
  uint64_t size_;
  FileVersion opened_;
  FirstBytes first_;
  size_t taken_ = 0;
  Text path_;  // only when fd_ is closed
};

}  // namespace

OpenAnswer KeepIfRegular(int fd, struct stat* st) {
  OpenAnswer answer = OpenAnswer::Opened(fd);
  if (::fstat(fd, st) != 0) {
    answer = OpenAnswer::Failed(errno);
  } else if (!S_ISREG(st->st_mode)) {
    answer = S_ISDIR(st->st_mode) ? OpenAnswer::Failed(EISDIR) : OpenAnswer::Special();
  }
  if (!answer.opened()) ::close(fd);
  return answer;
}

OpenAnswer OpenRegularFile(const Text& path, bool known_regular, struct stat* st) {
  if (!known_regular) {
    if (StatPath(path, st) != 0) {
      const int err = errno;
      // A link whose target is missing hides nothing: told apart from a file gone since listed.
      struct stat link;
      if (err == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return OpenAnswer::Dangling();
      }
      return OpenAnswer::Failed(err);
    }
    if (S_ISDIR(st->st_mode)) return OpenAnswer::Failed(EISDIR);
    if (!S_ISREG(st->st_mode)) return OpenAnswer::Special();
  }
  const int fd = OpenPath(path, kReadFlags | (known_regular ? O_NOFOLLOW : 0));
  if (fd < 0) {
    const int err = errno;
    struct stat link;
    // ELOOP is also a loop of links on the way: only a link at the end is the swapped-in one.
    if (err == ELOOP && known_regular && ::lstat(path.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode)) {
      return OpenAnswer::Special();
    }
    return OpenAnswer::Failed(err);
  }
  return KeepIfRegular(fd, st);
}

Status OpenStatus(OpenAnswer answer) {
  switch (answer.kind) {
    case OpenAnswer::Kind::kSpecial:
      return MakeStatus(Status::Code::kSpecialFile);
    case OpenAnswer::Kind::kDangling:
      return MakeStatus(Status::Code::kDanglingLink);
    case OpenAnswer::Kind::kFailed:
      return PosixError(answer.value);
    case OpenAnswer::Kind::kNone:
    case OpenAnswer::Kind::kOpened:
      break;
  }
  return PosixError(EBADF);  // a descriptor, or none asked for: no reason to tell
}

PosixFileOpener::~PosixFileOpener() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

Status PosixFileOpener::Open(const Text& path, bool known_regular,
                             std::unique_ptr<ReadableFile>* file) {
  file->reset();
  const size_t slash = path.rfind('/');
  if (!known_regular || slash == std::string::npos || slash + 1 == path.size() ||
      FolderFd(std::string_view(path).substr(0, slash)) < 0) {
    return platform_.OpenForRead(path, known_regular, file);
  }
  struct stat st;
  const int fd = OpenAtRetrying(folder_fd_, path.c_str() + slash + 1, kReadFlags | O_NOFOLLOW);
  // The listing saw a regular file: a link there now was swapped in, and is not followed.
  const OpenAnswer answer = fd >= 0          ? KeepIfRegular(fd, &st)
                            : errno == ELOOP ? OpenAnswer::Special()
                                             : OpenAnswer::Failed(errno);
  if (!answer.opened()) return OpenStatus(answer);
  *file = MakeFile(answer.fd(), st);
  return Status::Ok();
}

int PosixFileOpener::FolderFd(std::string_view folder) {
  if (folder_fd_ >= 0 && folder == folder_) return folder_fd_;
  // Forgotten before the name is copied: a copy that fails (no memory) must not leave a closed
  // descriptor behind as the folder's.
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
  folder_.assign(folder);
  folder_fd_ = OpenPath(folder_.empty() ? std::string("/") : folder_, kLookOnly | O_DIRECTORY);
  return folder_fd_;
}

FileVersion VersionOf(const struct stat& st) {
  return FileVersion{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                     static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                         static_cast<uint64_t>(st.st_mtim.tv_nsec),
                     static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u +
                         static_cast<uint64_t>(st.st_ctim.tv_nsec),
                     static_cast<uint64_t>(st.st_dev)};
}

std::unique_ptr<ReadableFile> MakeFile(int fd, const struct stat& st, FirstBytes first, Text path) {
#ifdef POSIX_FADV_SEQUENTIAL
  // Only worth a call where read-ahead has room to matter.
  if (fd >= 0 && st.st_size >= kSequentialHintSize) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
#endif
  return std::make_unique<PosixFile>(fd, st, std::move(first), std::move(path));
}

}  // namespace quarnel::posix
