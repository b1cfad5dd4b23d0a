// POSIX implementation of the platform layer (Linux and other Unix systems): the folder search,
// SHA-256 and the process's figures; file reading, the workers' opener and the hit log's append
// live in the posix/ parts this forwards to.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/platform/posix/batch_opener.h"
#include "engine/platform/posix/folder_watch.h"
#include "engine/platform/posix/log_append.h"
#include "engine/platform/posix/posix_calls.h"
#include "engine/platform/posix/posix_files.h"

namespace quarnel {
namespace {

using namespace posix;  // NOLINT: this file is the platform the posix/ parts make up

// The entries of one open folder, read in large batches. On Linux straight from getdents64 into
// a buffer of its own, freed at the end (a search kept open for its subfolders holds only its
// descriptor): two calls fewer a folder than a DIR stream, which looks at the descriptor first.
class PosixDirectorySearch final : public DirectorySearch {
 public:
  // Takes the open folder, whatever happens.
  explicit PosixDirectorySearch(int fd) : fd_(fd) {}
  ~PosixDirectorySearch() override {
#ifndef __linux__
    if (dir_ != nullptr) {
      ::closedir(dir_);
      return;
    }
#endif
    ::close(fd_);
  }
  PosixDirectorySearch(const PosixDirectorySearch&) = delete;
  PosixDirectorySearch& operator=(const PosixDirectorySearch&) = delete;

  // Gets what reading needs; a failure is the search's status.
  Status Begin() {
#ifdef __linux__
    buffer_ = std::make_unique<char[]>(kBufferSize);
#else
    dir_ = ::fdopendir(fd_);
    if (dir_ == nullptr) return PosixError(errno);
#endif
    return Status::Ok();
  }

  bool Next(DirEntry* entry) override {
    const char* name;
    unsigned char type;
    if (!NextEntry(&name, &type)) return false;
    entry->name = name;
    entry->known_regular = type == DT_REG;
    entry->is_link = type == DT_LNK;
    entry->is_folder = type == DT_DIR || (!entry->known_regular && IsFolder(name, type, entry));
    return true;
  }

  Status status() const override { return status_; }

  int folder_fd() const { return fd_; }

  bool GetFolderId(FolderId* id) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    id->device = static_cast<uint64_t>(st.st_dev);
    id->inode = static_cast<uint64_t>(st.st_ino);
    return true;
  }

 private:
  // The next entry as the OS delivers it; false at the end or after a failure part-way, which
  // status_ then tells.
  bool NextEntry(const char** name, unsigned char* type) {
#ifdef __linux__
    if (at_ == filled_) {
      if (buffer_ == nullptr) return false;
      const ssize_t n =
          RetryOnSignal([&] { return ::getdents64(fd_, buffer_.get(), kBufferSize); });
      if (n <= 0) {
        if (n < 0) status_ = PosixError(errno);
        buffer_.reset();
        return false;
      }
      filled_ = static_cast<size_t>(n);
      at_ = 0;
    }
    const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + at_);
    at_ += d->d_reclen;
#else
    errno = 0;
    const dirent* d = ::readdir(dir_);
    if (d == nullptr) {
      // errno tells the end (0) from a failure part-way: either way no more entries.
      if (errno != 0) status_ = PosixError(errno);
      return false;
    }
#endif
    *name = d->d_name;
    *type = d->d_type;
    return true;
  }

  // For an entry that is neither a folder nor a regular file as listed. One that the file system
  // did not tell (DT_UNKNOWN) is looked at once, which also tells a link.
  bool IsFolder(const char* name, unsigned char type, DirEntry* entry) const {
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    // A link counts as a folder when what it names is one, as the walk must enter it. Looked up
    // relative to the folder: no path to build, and no limit on its length.
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode);
      entry->is_link = true;
    }
    return ::fstatat(fd_, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
  }

  const int fd_;
  Status status_;
#ifdef __linux__
  static constexpr size_t kBufferSize = 32 << 10;
  std::unique_ptr<char[]> buffer_;  // null once read to the end
  size_t filled_ = 0;
  size_t at_ = 0;
#else
  DIR* dir_ = nullptr;
#endif
};

class OpenSslSha256 final : public Sha256Hasher {
 public:
  explicit OpenSslSha256(EVP_MD_CTX* context) : context_(context) {}
  ~OpenSslSha256() override { EVP_MD_CTX_free(context_); }
  void Update(const char* data, size_t n) override {
    ok_ = ok_ && EVP_DigestUpdate(context_, data, n) == 1;
  }
  bool Finish(uint8_t digest[32]) override {
    unsigned int length = 0;
    return ok_ && EVP_DigestFinal_ex(context_, digest, &length) == 1 && length == 32;
  }

 private:
  EVP_MD_CTX* context_;
  bool ok_ = true;
};

class PosixPlatform final : public PlatformBase {
 public:
  Status StartSearch(const Text& folder, std::unique_ptr<DirectorySearch>* search) override {
    search->reset();
    // A separator at the end names the same folder; the root's is the root itself.
    const bool ends_in_separator = folder.size() > 1 && folder.back() == '/';
    const int fd = OpenPath(ends_in_separator ? folder.substr(0, folder.size() - 1) : folder,
                            O_RDONLY | O_DIRECTORY);
    if (fd < 0) return PosixError(errno);
    return SearchOpenFolder(fd, search);
  }

  Status StartSubfolderSearch(DirectorySearch* parent, const Text& name, const Text& folder,
                              std::unique_ptr<DirectorySearch>* search) override {
    const auto* open = dynamic_cast<PosixDirectorySearch*>(parent);
    if (open == nullptr || name.empty() || name.find('/') != Text::npos) {
      return StartSearch(folder, search);
    }
    search->reset();
    const int fd = OpenAtRetrying(open->folder_fd(), name.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return PosixError(errno);
    return SearchOpenFolder(fd, search);
  }

  // A walk needs about one per level of depth; past that, or when the budget lends none, its
  // reads go by path.
  size_t SearchesToKeep() override { return 256; }

  DescriptorBudget& Descriptors() override { return ProcessDescriptors(); }

  static Status SearchOpenFolder(int fd, std::unique_ptr<DirectorySearch>* search) {
    std::unique_ptr<PosixDirectorySearch> open;
    try {
      open = std::make_unique<PosixDirectorySearch>(fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
    const Status status = open->Begin();  // may throw: open closes the folder
    if (!status.ok()) return status;
    *search = std::move(open);
    return Status::Ok();
  }

  bool IsFolder(const Text& path) override {
    struct stat st;
    return !path.empty() && StatPath(path, &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool GetFolderId(const Text& folder, FolderId* id) override {
    struct stat st;
    if (StatPath(folder.empty() ? "/" : folder, &st) != 0) return false;
    id->device = static_cast<uint64_t>(st.st_dev);
    id->inode = static_cast<uint64_t>(st.st_ino);
    return true;
  }

  Status OpenForRead(const Text& path, bool known_regular,
                     std::unique_ptr<ReadableFile>* file) override {
    file->reset();
    if (path.empty()) return PosixError(ENOENT);
    struct stat st;
    const OpenAnswer answer = OpenRegularFile(path, known_regular, &st);
    if (!answer.opened()) return OpenStatus(answer);
    *file = MakeFile(answer.fd(), st);
    return Status::Ok();
  }

  std::unique_ptr<FileOpener> NewFileOpener() override { return NewWorkerOpener(*this); }

  // QUARNEL_WATCH_METHOD=inotify (or fanotify) takes one method only, for a check of it.
  Status WatchFolders(const TextList& folders, std::unique_ptr<FolderWatch>* watch) override {
    const Text method = Environment("QUARNEL_WATCH_METHOD");
    return posix::WatchFolders(folders,
                               method == "inotify"    ? WatchMethod::kInotify
                               : method == "fanotify" ? WatchMethod::kFanotify
                                                      : WatchMethod::kAny,
                               watch);
  }

  Status MakeFolder(const Text& path) override {
    if (path.empty()) return PosixError(ENOENT);
    if (::mkdir(path.c_str(), 0700) == 0) return Status::Ok();
    const int err = errno;
    return err == EEXIST && IsFolder(path) ? Status::Ok() : PosixError(err);
  }

  bool CanWriteIn(const Text& folder) override {
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
  }

  Status ReplaceFile(const Text& path, std::string_view bytes) override {
    if (path.empty()) return PosixError(ENOENT);
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return PosixError(errno);
    int err = 0;
    while (!bytes.empty() && err == 0) {
      const ssize_t n = RetryOnSignal([&] { return ::write(fd, bytes.data(), bytes.size()); });
      if (n < 0) {
        err = errno;
      } else {
        bytes.remove_prefix(static_cast<size_t>(n));
      }
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err == 0) return Status::Ok();
    ::unlink(temp.c_str());
    return PosixError(err);
  }

  // The log's append, journal and lock live in log_append.cpp; the caller's gate keeps this
  // process's appends apart.
  Status AppendInPlace(const Text& path, std::string_view bytes,
                       const std::vector<size_t>& record_ends, AppendNote* note) override {
    return AppendToLog(path, bytes, record_ends, note);
  }

  Status AppendUnlessInPlace(const Text& path, std::string_view record, uint64_t* seen,
                             const std::function<bool(std::string_view fresh)>& held,
                             bool* appended) override {
    return AppendToLogUnless(path, record, seen, held, appended);
  }

  Status CompleteInPlace(const Text& path) override { return CompleteLogAppends(path); }

  std::unique_ptr<Sha256Hasher> NewSha256() override {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return nullptr;
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context);
      return nullptr;
    }
    return std::make_unique<OpenSslSha256>(context);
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

  double CpuSeconds() override {
    struct timespec used;
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return -1;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
  }

  int64_t StorageBytesRead() override {
#ifdef __linux__
    // Linux counts what its threads' reads made the block layer fetch, in 512-byte units (read-
    // ahead for them included), and nothing the page cache served.
    struct rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    return static_cast<int64_t>(usage.ru_inblock) * 512;
#else
    return -1;  // elsewhere the count is of operations, some served from the cache
#endif
  }

  Text Environment(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? Text() : Text(value);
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
  static PosixPlatform* platform =
      new PosixPlatform();  // never destroyed: workers may outlive main
  return *platform;
}

}  // namespace quarnel
