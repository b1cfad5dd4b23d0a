#include "engine/platform/posix/batch_opener.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/platform/posix/posix_calls.h"
#include "engine/platform/posix/posix_files.h"

#ifdef QUARNEL_HAVE_LIBURING
#include <liburing.h>
#endif

namespace quarnel::posix {

#ifdef QUARNEL_HAVE_LIBURING
namespace {

// Files opened in one batch: all from one folder, consecutive in the announced order.
constexpr unsigned kBatch = 32;
// Read with the batch, per file; the rest of a longer file is read as it is searched.
constexpr size_t kFirstBytes = 64 << 10;
// The most one batch reads ahead, so that a worker's memory stays small whatever the files.
constexpr size_t kBatchBytes = 1 << 20;
// The ring's statx always runs on a kernel helper thread: the hand-over costs more than the
// plain fstat calls of a small batch, which it saves on a large one.
constexpr size_t kRingLooksFrom = 16;
// The kernel's helper threads a ring may have, for each kind of work.
constexpr unsigned kKernelWorkers = 4;

// The ring's requests, told apart in their user data.
enum Op : uint64_t { kOpen, kLook, kRead, kClose };
uint64_t Tag(size_t entry, Op op) { return (static_cast<uint64_t>(entry) << 2) | op; }

// statx's answer in the form the plain way's fstat gives it.
void FromStatx(const struct statx& x, struct stat* st) {
  *st = {};
  st->st_mode = x.stx_mode;
  st->st_size = static_cast<off_t>(x.stx_size);
  st->st_ino = static_cast<ino_t>(x.stx_ino);
  st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st->st_mtim.tv_sec = x.stx_mtime.tv_sec;
  st->st_mtim.tv_nsec = x.stx_mtime.tv_nsec;
  st->st_ctim.tv_sec = x.stx_ctime.tv_sec;
  st->st_ctim.tv_nsec = x.stx_ctime.tv_nsec;
}

// A ring with every request the batches use, or none.
bool InitRing(io_uring* ring) {
  if (io_uring_queue_init(2 * kBatch, ring, 0) != 0) return false;
  io_uring_probe* probe = io_uring_get_probe_ring(ring);
  bool all = probe != nullptr;
  for (const int op : {IORING_OP_OPENAT, IORING_OP_STATX, IORING_OP_READ, IORING_OP_CLOSE}) {
    all = all && io_uring_opcode_supported(probe, op);
  }
  if (probe != nullptr) io_uring_free_probe(probe);
  if (!all) {
    io_uring_queue_exit(ring);
    return false;
  }
  // What the kernel cannot do at once (a cold disk) it hands to threads of its own, which count
  // among the process's: a few a ring keep a batch's reads in flight together without letting
  // them pile up by the dozen, and the scan adds workers of its own while it waits on the disk.
  // (Kernels before 5.15 keep their own bound.)
  unsigned max_workers[2] = {kKernelWorkers, kKernelWorkers};
  (void)io_uring_register_iowq_max_workers(ring, max_workers);
  return true;
}

class BatchOpener final : public FileOpener {
 public:
  explicit BatchOpener(Platform& platform)
      : plain_(platform), descriptors_(platform.Descriptors()) {}
  ~BatchOpener() override {
    DropAll();
    if (ring_state_ == kReady) io_uring_queue_exit(&ring_);
  }
  BatchOpener(const BatchOpener&) = delete;
  BatchOpener& operator=(const BatchOpener&) = delete;

  void Announce(std::vector<FileToOpen> files) override {
    DropAll();
    entries_.clear();
    entries_.resize(files.size());
    for (size_t k = 0; k < files.size(); ++k) entries_[k].file = std::move(files[k]);
    next_ = 0;
  }

  Status Open(const Text& path, bool known_regular, std::unique_ptr<ReadableFile>* file) override {
    return plain_.Open(path, known_regular, file);
  }

  Status OpenAnnounced(size_t at, const Text& path, bool known_regular,
                       std::unique_ptr<ReadableFile>* file) override {
    file->reset();
    if (at < next_ || at >= entries_.size()) return plain_.Open(path, known_regular, file);
    // Those passed over are not asked for any more.
    for (; next_ < at; ++next_) Drop(&entries_[next_]);
    ++next_;
    Entry& entry = entries_[at];
    if (entry.state == Entry::kUnprepared) Prepare(at);
    if (entry.state != Entry::kPrepared) return plain_.Open(path, known_regular, file);
    entry.state = Entry::kTaken;
    if (entry.closed) {
      *file = MakeFile(-1, entry.st, std::move(entry.first), std::move(entry.file.path));
      return Status::Ok();
    }
    if (!entry.answer.opened()) return OpenStatus(entry.answer);
    *file =
        MakeFile(std::exchange(entry.answer, OpenAnswer{}).fd(), entry.st, std::move(entry.first));
    return Status::Ok();
  }

 private:
  struct Entry {
    FileToOpen file;
    enum State : uint8_t { kUnprepared, kPlain, kPrepared, kTaken } state = kUnprepared;
    bool looked = false;  // statx answered for the descriptor
    bool closed = false;  // the ring closed the descriptor after reading the file whole
    // The descriptor, or why the file is not read once that is known. Unused when closed.
    OpenAnswer answer;
    struct statx stx;
    struct stat st;
    FirstBytes first;
  };

  enum RingState { kUntried, kReady, kNone };

  // A batch from entry `start` on: up to kBatch files listed as regular in the same folder,
  // opened relative to it, looked at, then read.
  void Prepare(size_t start) {
    ReleaseBudget();
    Entry& head = entries_[start];
    head.state = Entry::kPlain;  // unless the batch takes it
    const Text& path = head.file.path;
    const size_t slash = path.rfind('/');
    if (!head.file.known_regular || slash == Text::npos || slash + 1 == path.size() || !Ring()) {
      return;
    }
    const std::string_view folder = std::string_view(path).substr(0, slash + 1);
    size_t end = start + 1;
    while (end < entries_.size() && end - start < kBatch && entries_[end].file.known_regular &&
           entries_[end].state == Entry::kUnprepared &&
           std::string_view(entries_[end].file.path).substr(0, slash + 1) == folder &&
           entries_[end].file.path.size() > slash + 1 &&
           entries_[end].file.path.find('/', slash + 1) == Text::npos) {
      ++end;
    }
    const int folder_fd = plain_.FolderFd(folder.substr(0, slash));
    if (folder_fd < 0) return;
    // Borrowed: a batch takes what is left, so that many workers never make an open fail for
    // want of a descriptor.
    budget_ = descriptors_.Borrow(end - start);
    end = start + budget_;
    if (end == start) return;
    OpenAll(folder_fd, start, end, slash + 1);
    LookAtAll(start, end);
    ReadAll(start, end);
  }

  void OpenAll(int folder_fd, size_t start, size_t end, size_t name_at) {
    unsigned asked = 0;
    for (size_t k = start; k < end; ++k) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (sqe == nullptr) break;
      io_uring_prep_openat(sqe, folder_fd, entries_[k].file.path.c_str() + name_at,
                           kReadFlags | O_NOFOLLOW | O_CLOEXEC, 0);
      io_uring_sqe_set_data64(sqe, Tag(k, kOpen));
      ++asked;
    }
    Complete(asked, [&](Entry& entry, int res) {
      // Out of descriptors, or the kernel would rather not: the plain way tries again in turn.
      if (res == -EMFILE || res == -ENFILE || res == -EAGAIN || res == -EINTR) return;
      entry.state = Entry::kPrepared;
      // The listing saw a regular file: a link there now was swapped in, and is not followed.
      entry.answer = res >= 0        ? OpenAnswer::Opened(res)
                     : res == -ELOOP ? OpenAnswer::Special()
                                     : OpenAnswer::Failed(-res);
    });
  }

  void LookAtAll(size_t start, size_t end) {
    size_t opened = 0;
    for (size_t k = start; k < end; ++k) {
      opened += entries_[k].state == Entry::kPrepared && entries_[k].answer.opened();
    }
    const bool through_ring = opened >= kRingLooksFrom;
    unsigned asked = 0;
    for (size_t k = start; k < end && ring_state_ == kReady && through_ring; ++k) {
      Entry& entry = entries_[k];
      if (entry.state != Entry::kPrepared || !entry.answer.opened()) continue;
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (sqe == nullptr) break;
      io_uring_prep_statx(sqe, entry.answer.fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &entry.stx);
      io_uring_sqe_set_data64(sqe, Tag(k, kLook));
      ++asked;
    }
    Complete(asked, [&](Entry& entry, int res) { entry.looked = res == 0; });
    for (size_t k = start; k < end; ++k) {
      Entry& entry = entries_[k];
      if (entry.state != Entry::kPrepared || !entry.answer.opened()) continue;
      if (entry.looked) {
        FromStatx(entry.stx, &entry.st);
        if (!S_ISREG(entry.st.st_mode)) {
          ::close(entry.answer.fd());
          entry.answer =
              S_ISDIR(entry.st.st_mode) ? OpenAnswer::Failed(EISDIR) : OpenAnswer::Special();
        }
      } else {
        entry.answer = KeepIfRegular(entry.answer.fd(), &entry.st);  // fstat
      }
    }
  }

  // Reads the first bytes of each regular file into one buffer; a file read whole is closed by
  // the ring right after (a short read keeps it open: the rest is read as it is searched).
  void ReadAll(size_t start, size_t end) {
    if (ring_state_ != kReady) return;  // each file is read as it is searched
    const size_t room = BatchRoom(start, end);
    Complete(AskReads(start, end, BatchBuffer(room), room),
             [](Entry& entry, int res, Op op) { TakeRead(entry, res, op); });
    for (size_t k = start; k < end; ++k) {
      Entry& entry = entries_[k];
      if (entry.first.size == 0 && entry.first.error == 0) entry.first = {};
    }
  }

  // What the batch reads ahead: the first bytes of each regular file, up to kBatchBytes in all.
  size_t BatchRoom(size_t start, size_t end) const {
    size_t room = 0;
    for (size_t k = start; k < end; ++k) {
      const Entry& entry = entries_[k];
      if (entry.state == Entry::kPrepared && entry.answer.opened()) {
        room += std::min<size_t>(static_cast<size_t>(entry.st.st_size), kFirstBytes);
      }
    }
    return std::min(room, kBatchBytes);
  }

  // A buffer of room bytes at least; null for none.
  std::shared_ptr<std::vector<char>> BatchBuffer(size_t room) {
    if (room == 0) return nullptr;
    // Files of the last batch still read from the last buffer keep it.
    if (buffer_ && buffer_.use_count() == 1 && buffer_->size() >= room) return buffer_;
    buffer_ = std::make_shared<std::vector<char>>(room);
    return buffer_;
  }

  // Asks the ring for each regular file's first bytes into buffer (room bytes of it), linked to
  // its close when that is the whole file; an empty file is closed at once. The count asked.
  unsigned AskReads(size_t start, size_t end, const std::shared_ptr<std::vector<char>>& buffer,
                    size_t room) {
    unsigned asked = 0;
    size_t used = 0;
    for (size_t k = start; k < end; ++k) {
      Entry& entry = entries_[k];
      if (entry.state != Entry::kPrepared || !entry.answer.opened()) continue;
      const auto size = static_cast<size_t>(entry.st.st_size);
      const size_t want = std::min({size, kFirstBytes, room - used});
      if (io_uring_sq_space_left(&ring_) < 2) break;
      io_uring_sqe* sqe;
      if (size == 0) {  // nothing to read: closed at once
        sqe = io_uring_get_sqe(&ring_);
        io_uring_prep_close(sqe, entry.answer.fd());
        io_uring_sqe_set_data64(sqe, Tag(k, kClose));
        ++asked;
        continue;
      }
      if (want == 0) continue;
      sqe = io_uring_get_sqe(&ring_);
      // At the file's offset, so that its later reads go on after these bytes.
      io_uring_prep_read(sqe, entry.answer.fd(), buffer->data() + used, static_cast<unsigned>(want),
                         ~uint64_t{0});
      io_uring_sqe_set_data64(sqe, Tag(k, kRead));
      entry.first.holder = buffer;
      entry.first.data = buffer->data() + used;
      used += want;
      ++asked;
      if (want < size) continue;
      sqe->flags |= IOSQE_IO_LINK;
      sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_close(sqe, entry.answer.fd());
      io_uring_sqe_set_data64(sqe, Tag(k, kClose));
      ++asked;
    }
    return asked;
  }

  // What a read or a close that AskReads asked for came to.
  static void TakeRead(Entry& entry, int res, Op op) {
    if (op == kRead) {
      if (res >= 0) {
        entry.first.size = static_cast<size_t>(res);
      } else if (res != -EAGAIN) {
        // -EAGAIN: a file system that cannot read without waiting refused; its reads then wait.
        entry.first.error = -res;
      }
    } else if (res != -ECANCELED) {
      // Closed (a close that fails still frees the descriptor). Cancelled: the read came up
      // short, and the descriptor stays for the rest.
      entry.closed = true;
      entry.answer = OpenAnswer{};
    }
  }

  // Submits the asked requests and hands each completion to take; the requests that never
  // complete (a submission refused) leave their entries as they were, done the plain way.
  template <class Take>
  void Complete(unsigned asked, Take take) {
    if (asked == 0) return;
    int submitted;
    do {
      submitted = io_uring_submit_and_wait(&ring_, asked);
    } while (submitted == -EINTR);
    if (submitted < static_cast<int>(asked)) {
      // Nothing is asked of this ring again; what it took still completes below.
      ring_state_ = kNone;
      if (submitted <= 0) {
        io_uring_queue_exit(&ring_);
        return;
      }
    }
    for (int seen = 0; seen < std::max(submitted, 0); ++seen) {
      io_uring_cqe* cqe = nullptr;
      int rc;
      do {
        rc = io_uring_wait_cqe(&ring_, &cqe);
      } while (rc == -EINTR);
      if (rc != 0) break;
      const uint64_t tag = io_uring_cqe_get_data64(cqe);
      Entry& entry = entries_[tag >> 2];
      if constexpr (std::is_invocable_v<Take, Entry&, int, Op>) {
        take(entry, cqe->res, static_cast<Op>(tag & 3));
      } else {
        take(entry, cqe->res);
      }
      io_uring_cqe_seen(&ring_, cqe);
    }
    if (ring_state_ == kNone) io_uring_queue_exit(&ring_);
  }

  // The ring, made at the first batch; false where io_uring cannot be had.
  bool Ring() {
    if (ring_state_ == kUntried) ring_state_ = InitRing(&ring_) ? kReady : kNone;
    return ring_state_ == kReady;
  }

  void Drop(Entry* entry) {
    if (entry->state == Entry::kPrepared && entry->answer.opened()) ::close(entry->answer.fd());
    entry->answer = OpenAnswer{};
    entry->state = Entry::kTaken;
    entry->first = {};
  }

  void DropAll() {
    for (Entry& entry : entries_) Drop(&entry);
    ReleaseBudget();
  }

  void ReleaseBudget() { descriptors_.Return(std::exchange(budget_, size_t{0})); }

  PosixFileOpener plain_;
  std::vector<Entry> entries_;  // as announced
  size_t next_ = 0;             // the first not yet asked for
  RingState ring_state_ = kUntried;
  io_uring ring_;
  DescriptorBudget& descriptors_;
  size_t budget_ = 0;  // descriptors the current batch holds
  std::shared_ptr<std::vector<char>> buffer_;
};

}  // namespace

std::unique_ptr<FileOpener> NewWorkerOpener(Platform& platform, bool batched) {
  if (!batched) return std::make_unique<PosixFileOpener>(platform);
  return std::make_unique<BatchOpener>(platform);
}

#else

std::unique_ptr<FileOpener> NewWorkerOpener(Platform& platform, bool /*batched*/) {
  return std::make_unique<PosixFileOpener>(platform);
}

#endif

}  // namespace quarnel::posix
