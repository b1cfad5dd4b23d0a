#include "engine/platform/posix/log_append.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "engine/platform/posix/posix_calls.h"

namespace quarnel::posix {
namespace {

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

// Opens the log for appending (access: O_WRONLY or O_RDWR), creating it when missing, with *st
// filled in. Without waiting: a FIFO with no reader would hold the scan for ever; and only a
// regular file is kept (a device or a FIFO is no log).
Status OpenLog(const Text& path, int access, int* fd, struct stat* st) {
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
bool LockForAppend(int fd) {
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

}  // namespace

Status AppendToLog(const Text& path, std::string_view bytes, const std::vector<size_t>& record_ends,
                   AppendNote* note) {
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

Status AppendToLogUnless(const Text& path, std::string_view record, uint64_t* seen,
                         const std::function<bool(std::string_view fresh)>& held, bool* appended) {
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
        // Without the lock (see AppendToLog) the record still lands whole, at the end.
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

Status CompleteLogAppends(const Text& path) {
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

}  // namespace quarnel::posix
