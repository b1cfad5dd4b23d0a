// POSIX implementation of the platform layer (Linux and other Unix systems).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/text.h"
#include "engine/base/wildcard.h"
#include "engine/platform/platform.h"
#include "engine/platform/posix/batch_opener.h"
#include "engine/platform/posix/posix_calls.h"
#include "engine/platform/posix/posix_files.h"

namespace quarnel {
namespace {

using namespace posix;  // NOLINT: this file is the platform the posix/ parts make up

// How long an append waits for another program's lock on the log before writing without it.
constexpr std::chrono::milliseconds kLockWait(1000);

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = RetryOnSignal([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return PosixError(errno);
    if (n == 0) return PosixError(EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// Reads up to n bytes at offset into buf, stopping early only at the end or a failure; the count
// read.
size_t ReadFully(int fd, char* buf, size_t n, off_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = RetryOnSignal(
        [&] { return ::pread(fd, buf + got, n - got, offset + static_cast<off_t>(got)); });
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Writes a batch of whole records so that a kill can cut it only inside a record that crosses a
// page boundary of the file: the kernel stops a write killed part-way only between pages, so the
// records that end before the next boundary go in one write, and a record that crosses it goes
// alone. at: the file's size before the batch. Without record_ends the bytes go in one write.
Status WriteRecords(int fd, uint64_t at, std::string_view bytes,
                    const std::vector<size_t>& record_ends) {
  if (record_ends.size() < 2) return WriteAll(fd, bytes);
  static const uint64_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : uint64_t{4096};
  }();
  size_t done = 0;
  size_t k = 0;
  while (done < bytes.size() && k < record_ends.size()) {
    const uint64_t boundary = ((at + done) / page + 1) * page;
    size_t end = done;
    while (k < record_ends.size() && at + record_ends[k] <= boundary) end = record_ends[k++];
    if (end == done) end = record_ends[k++];
    end = std::min(end, bytes.size());
    const Status status = WriteAll(fd, bytes.substr(done, end - done));
    if (!status.ok()) return status;
    done = end;
  }
  return WriteAll(fd, bytes.substr(done));
}

// The journal of a batch being appended. It is written whole before the file is touched and
// removed once the batch is: a journal found under the file's lock belongs to a writer that was
// killed (or lost its power) part-way, and the batch it holds is completed from it.
//   magic (8) | device (8) | inode (8) | size before (8) | length (8) | checksum (8) | bytes
// A journal shorter than it says, or whose checksum differs, was cut short itself: its writer
// never touched the file, and it is dropped.
constexpr char kJournalMagic[8] = {'Q', 'R', 'N', 'L', 'J', 'R', 'N', '1'};
constexpr size_t kJournalHeader = 48;
// Batches are small (the scan writes at most some 64 KiB at once); anything far bigger is no
// journal of ours.
constexpr off_t kJournalMax = 64 << 20;

// The target of the link at path; false when path is no link (or cannot be looked at).
bool ReadLink(const std::string& path, std::string* target) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 && errno == ENAMETOOLONG) {
      // A path too long for one call: the link is read relative to its folder.
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos) return false;
      const int dir = OpenPath(slash == 0 ? "/" : path.substr(0, slash), kLookOnly | O_DIRECTORY);
      if (dir < 0) return false;
      n = ::readlinkat(dir, path.c_str() + slash + 1, buf.data(), buf.size());
      ::close(dir);
    }
    if (n <= 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      target->assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// The journal lies beside the file that the log's name leads to, so that every name of the log
// (a link to it, a link to that link) finds the one journal: a batch cut under one name is
// completed under any other. Only the last part's links are followed: the folders on the way
// lead to the same folder however they are spelt. A hard link is another name of its own.
std::string JournalPath(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as the kernel follows at most
  std::string name = path;
  std::string target;
  for (int link = 0; link < kMaxLinks && ReadLink(name, &target); ++link) {
    const size_t slash = name.rfind('/');
    name = target[0] == '/' || slash == std::string::npos ? target
                                                          : name.substr(0, slash + 1) + target;
  }
  return name + "-journal";
}

// FNV-1a: enough to tell a journal whose bytes never reached the disk whole.
uint64_t Checksum(std::string_view a, std::string_view b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (std::string_view part : {a, b}) {
    for (const char c : part) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  }
  return h;
}

void PutU64(uint64_t v, char* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
}

uint64_t GetU64(const char* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

// Cuts off what a failed append wrote. Best effort: the append's own error is what is told.
void TakeBack(int fd, off_t size) {
  if (::ftruncate(fd, size) != 0) return;
}

// True when the journal of the batch about to be appended to the file (st: as it is now, under
// its lock) is written whole. False when it cannot be had (a folder not ours to write in): the
// batch goes on without, as it always could.
bool WriteJournal(const std::string& journal, const struct stat& st, std::string_view bytes) {
  const int fd =
      OpenPath(journal, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
               st.st_mode & 0666);
  if (fd < 0) return false;
  std::string record(kJournalHeader, '\0');
  std::memcpy(record.data(), kJournalMagic, 8);
  PutU64(static_cast<uint64_t>(st.st_dev), &record[8]);
  PutU64(static_cast<uint64_t>(st.st_ino), &record[16]);
  PutU64(static_cast<uint64_t>(st.st_size), &record[24]);
  PutU64(bytes.size(), &record[32]);
  PutU64(Checksum(std::string_view(record.data(), 40), bytes), &record[40]);
  struct stat own;
  bool ok = ::fstat(fd, &own) == 0 && S_ISREG(own.st_mode) && WriteAll(fd, record).ok() &&
            WriteAll(fd, bytes).ok();
  if (::close(fd) != 0) ok = false;
  if (!ok) (void)::unlink(journal.c_str());
  return ok;
}

// Under the file's lock (fd, *st as it is now): completes the batch a killed writer's journal
// holds, when the file still ends in a part of it, then drops the journal. *st is refreshed when
// the file grew. Leaves the file alone whenever it holds anything the journal does not explain.
Status CompleteFromJournal(int fd, const Text& path, const std::string& journal, struct stat* st) {
  const int jfd = OpenPath(journal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (jfd < 0) return Status::Ok();  // the usual case: no writer was killed
  struct stat js;
  std::string data;
  if (::fstat(jfd, &js) == 0 && S_ISREG(js.st_mode) && js.st_size >= off_t{kJournalHeader} &&
      js.st_size <= kJournalMax) {
    data.resize(static_cast<size_t>(js.st_size));
    data.resize(ReadFully(jfd, data.data(), data.size(), 0));
  }
  ::close(jfd);
  Status status;
  if (data.size() >= kJournalHeader && std::memcmp(data.data(), kJournalMagic, 8) == 0) {
    const uint64_t start = GetU64(&data[24]);
    const uint64_t length = GetU64(&data[32]);
    const std::string_view batch = std::string_view(data).substr(kJournalHeader);
    const uint64_t size = static_cast<uint64_t>(st->st_size);
    const bool whole = batch.size() == length &&
                       GetU64(&data[40]) == Checksum(std::string_view(data.data(), 40), batch);
    const bool same_file = GetU64(&data[8]) == static_cast<uint64_t>(st->st_dev) &&
                           GetU64(&data[16]) == static_cast<uint64_t>(st->st_ino);
    if (whole && same_file && size >= start && size < start + length) {
      // The file must end in the first part of the batch, byte for byte.
      const size_t have = static_cast<size_t>(size - start);
      // The log is open for writing only: its bytes are read through a descriptor of their own.
      std::string written(have, '\0');
      size_t got = 0;
      const int rfd = OpenPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
      if (rfd >= 0) {
        got = ReadFully(rfd, written.data(), have, static_cast<off_t>(start));
        ::close(rfd);
      }
      if (got == have && batch.substr(0, have) == written) {
        status = WriteAll(fd, batch.substr(have));
        if (!status.ok()) {
          // Keep the journal: a later writer completes it when there is room.
          TakeBack(fd, st->st_size);
          return status;
        }
        (void)::fstat(fd, st);
      }
    }
  }
  (void)::unlink(journal.c_str());
  return status;
}

// Under the file's lock (st: the file as it is now): appends the batch, kept in the journal while
// it is written. A record is whole or absent: a partial write (a full disk, a file size limit)
// is taken back.
Status AppendJournaled(int fd, const std::string& journal, const struct stat& st,
                       std::string_view bytes, const std::vector<size_t>& record_ends) {
  if (bytes.empty()) return Status::Ok();  // the file made, nothing to write
  const bool journaled = WriteJournal(journal, st, bytes);
  const Status status = WriteRecords(fd, static_cast<uint64_t>(st.st_size), bytes, record_ends);
  if (!status.ok()) TakeBack(fd, st.st_size);
  if (journaled) (void)::unlink(journal.c_str());
  return status;
}

// The entries of one open folder, read in large batches. On Linux straight from getdents64 into
// a buffer of its own, freed at the end (a search kept open for its subfolders holds only its
// descriptor): two calls fewer a folder than a DIR stream, which looks at the descriptor first.
class PosixDirectorySearch final : public DirectorySearch {
 public:
  // Takes the open folder, whatever happens.
  PosixDirectorySearch(int fd, std::string pattern)
      : fd_(fd), pattern_(std::move(pattern)), match_all_(IsMatchAllPattern(pattern_)) {}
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
    while (NextEntry(&name, &type)) {
      if (!match_all_ && !WildcardMatch(pattern_, name)) continue;
      entry->name = name;
      entry->is_folder = IsFolder(name, type);
      entry->known_regular = type == DT_REG;
      return true;
    }
    return false;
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

  bool IsFolder(const char* name, unsigned char type) const {
    if (type == DT_DIR) return true;
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    // A link counts as a folder when what it names is one, as the walk must enter it. Looked up
    // relative to the folder: no path to build, and no limit on its length.
    struct stat st;
    return ::fstatat(fd_, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
  }

  const int fd_;
  std::string pattern_;
  bool match_all_;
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
    const int fd = OpenPath(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return PosixError(errno);
    return SearchOpenFolder(fd, std::move(pattern), search);
  }

  Status StartSubfolderSearch(DirectorySearch* parent, const Text& name, const Text& search_path,
                              std::unique_ptr<DirectorySearch>* search) override {
    const auto* open = dynamic_cast<PosixDirectorySearch*>(parent);
    const size_t slash = search_path.rfind('/');
    if (open == nullptr || name.empty() || name.find('/') != Text::npos || slash == Text::npos) {
      return StartSearch(search_path, search);
    }
    search->reset();
    const int fd = OpenAtRetrying(open->folder_fd(), name.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return PosixError(errno);
    return SearchOpenFolder(fd, search_path.substr(slash + 1), search);
  }

  // A walk needs about one per level of depth; past that, or when the budget lends none, its
  // reads go by path.
  size_t SearchesToKeep() override { return 256; }

  DescriptorBudget& Descriptors() override { return ProcessDescriptors(); }

  static Status SearchOpenFolder(int fd, std::string pattern,
                                 std::unique_ptr<DirectorySearch>* search) {
    std::unique_ptr<PosixDirectorySearch> open;
    try {
      open = std::make_unique<PosixDirectorySearch>(fd, std::move(pattern));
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
    const int fd = OpenRegularFile(path, known_regular, &st);
    if (fd < 0) return OpenStatus(fd);
    *file = MakeFile(fd, st);
    return Status::Ok();
  }

  std::unique_ptr<FileOpener> NewFileOpener() override { return NewWorkerOpener(*this); }

  Status MakeFolder(const Text& path) override {
    if (path.empty()) return PosixError(ENOENT);
    if (::mkdir(path.c_str(), 0700) == 0) return Status::Ok();
    const int err = errno;
    return err == EEXIST && IsFolder(path) ? Status::Ok() : PosixError(err);
  }

  bool CanWriteIn(const Text& folder) override {
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
  }

  // fcntl locks are per process and do not keep this process's threads apart: the caller's
  // mutex does.
  Status AppendInPlace(const Text& path, std::string_view bytes,
                       const std::vector<size_t>& record_ends, AppendNote* note) override {
    int fd;
    struct stat st;
    Status status = OpenLog(path, O_WRONLY, &fd, &st);
    if (!status.ok()) return status;
    if (note != nullptr) {
      note->identified = true;
      note->file = FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
    const bool locked = LockForAppend(fd);
    if (!locked && note != nullptr) note->lock_not_had = true;
    if (!locked) {
      // O_APPEND puts each write at the end as one step, so a record written without the lock
      // is still whole and lands behind every other. No journal: the next locked writer
      // could not tell our bytes from another's.
      status = WriteAll(fd, bytes);
    } else if (::fstat(fd, &st) != 0) {  // others may have appended before the lock was had
      status = PosixError(errno);
    } else {
      // A killed writer's batch is completed first (st follows it): ours goes behind it.
      const std::string journal = JournalPath(path);
      status = CompleteFromJournal(fd, path, journal, &st);
      if (status.ok()) status = AppendJournaled(fd, journal, st, bytes, record_ends);
    }
    // Closing drops the fcntl lock.
    if (::close(fd) != 0 && status.ok()) status = PosixError(errno);
    return status;
  }

  Status AppendUnlessInPlace(const Text& path, std::string_view record, uint64_t* seen,
                             const std::function<bool(std::string_view fresh)>& held,
                             bool* appended) override {
    // Read and written: the look at what others added and the append are one step.
    int fd;
    struct stat st;
    Status status = OpenLog(path, O_RDWR, &fd, &st);
    if (!status.ok()) return status;
    const bool locked = LockForAppend(fd);
    const std::string journal = locked ? JournalPath(path) : std::string();
    if (::fstat(fd, &st) != 0) {
      status = PosixError(errno);
    } else if (locked) {
      status = CompleteFromJournal(fd, path, journal, &st);
    }
    if (status.ok()) {
      try {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        const uint64_t from = *seen <= size ? *seen : 0;
        std::string fresh(size - from, '\0');
        fresh.resize(ReadFully(fd, fresh.data(), fresh.size(), static_cast<off_t>(from)));
        *seen = from + fresh.size();
        if (!held(fresh)) {
          // Without the lock (see AppendInPlace) the record still lands whole, at the end.
          status = locked ? AppendJournaled(fd, journal, st, record, {}) : WriteAll(fd, record);
          *appended = status.ok();
          if (*appended && locked) *seen += record.size();
        }
      } catch (const std::bad_alloc&) {
        status = MakeStatus(Status::Code::kOutOfMemory);
      }
    }
    if (::close(fd) != 0 && status.ok()) status = PosixError(errno);
    return status;
  }

  Status CompleteInPlace(const Text& path) override {
    const int fd = OpenPath(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? Status::Ok() : PosixError(errno);
    struct stat st;
    Status status;
    if (::fstat(fd, &st) != 0) {
      status = PosixError(errno);
    } else if (S_ISREG(st.st_mode) && LockForAppend(fd)) {
      status = CompleteFromJournal(fd, path, JournalPath(path), &st);
    }
    if (::close(fd) != 0 && status.ok()) status = PosixError(errno);
    return status;
  }

  // Opens the log for appending (access: O_WRONLY or O_RDWR), creating it when missing, with *st
  // filled in. Without waiting: a FIFO with no reader would hold the scan for ever; and only a
  // regular file is kept (a device or a FIFO is no log).
  static Status OpenLog(const Text& path, int access, int* fd, struct stat* st) {
    *fd = OpenPath(path, access | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (*fd < 0) return PosixError(errno);
    Status status;
    if (::fstat(*fd, st) != 0) {
      status = PosixError(errno);
    } else if (!S_ISREG(st->st_mode)) {
      status = MakeStatus(Status::Code::kSpecialFile);
    }
    if (!status.ok()) {
      ::close(*fd);
      *fd = -1;
    }
    return status;
  }

  // Takes the log's write lock, waiting about a second at most: anyone allowed to read the log
  // can hold a read lock on it as long as they like, and no scan may stall behind them.
  static bool LockForAppend(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
      if (RetryOnSignal([&] { return ::fcntl(fd, F_SETLK, &lock); }) == 0) return true;
      if (errno != EACCES && errno != EAGAIN) return false;  // no locks here (some NFS): go on
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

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
