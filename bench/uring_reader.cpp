// uring_reader: the floor of the benchmark read through io_uring, to measure what a batch opener
// would gain. Lists every file below each FOLDER as plain_reader does, then on every core (or N
// threads) reads them in batches of 32: each file opened into a direct descriptor, its first
// 128 KiB read and the descriptor closed, three requests linked per file and one submission per
// batch. The rest of a longer file is read with plain calls. Prints the file count and bytes,
// which match plain_reader's.
//
//   uring_reader [--threads N] [--checked] FOLDER...
//
// Note what it leaves out: a linked read cannot look at what was opened first, so a FIFO put in
// a listed file's place would be read. --checked looks: a batch's opens in one submission, their
// statx in a second, the reads and closes in a third (what the scan's opener does).
// Linux with liburing only; built when liburing is found.
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/list_tree.h"

namespace {

constexpr unsigned kBatch = 32;
constexpr size_t kChunk = 128 << 10;

// What follows the first chunk of a file that filled it, read with plain calls.
unsigned long long ReadRest(const std::string& path, std::vector<char>* buf) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return 0;
  unsigned long long got = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf->data(), buf->size(), static_cast<off_t>(kChunk + got));
    if (n <= 0) break;
    got += static_cast<unsigned long long>(n);
  }
  ::close(fd);
  return got;
}

// Hands batches of up to kBatch files, taken from the shared *next, to each(first, n) until none
// is left.
template <class Each>
void ForEachBatch(size_t count, std::atomic<size_t>* next, Each each) {
  for (;;) {
    const size_t first = next->fetch_add(kBatch);
    if (first >= count) return;
    each(first, static_cast<unsigned>(std::min<size_t>(kBatch, count - first)));
  }
}

// Submits what is queued and hands each of count completions to take(user data, result).
template <class Take>
void Reap(io_uring* ring, unsigned count, Take take) {
  io_uring_submit_and_wait(ring, count);
  for (unsigned seen = 0; seen < count; ++seen) {
    io_uring_cqe* cqe;
    if (io_uring_wait_cqe(ring, &cqe) != 0) break;
    take(cqe->user_data, cqe->res);
    io_uring_cqe_seen(ring, cqe);
  }
}

// As ReadAll, but each file is looked at between its open and its read: the opens of a batch in
// one submission, their statx calls in a second, then a read linked to a close for each regular
// file (a close alone for anything else) in a third.
bool ReadAllChecked(const std::vector<std::string>& files, std::atomic<size_t>* next,
                    std::atomic<unsigned long long>* bytes) {
  io_uring ring;
  if (io_uring_queue_init(kBatch * 2, &ring, 0) != 0) return false;
  std::vector<char> chunks(kBatch * kChunk);
  std::vector<char> rest(1 << 20);
  std::vector<int> fds(kBatch);
  std::vector<struct statx> stx(kBatch);
  unsigned long long mine = 0;
  ForEachBatch(files.size(), next, [&](size_t first, unsigned n) {
    for (unsigned k = 0; k < n; ++k) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      io_uring_prep_openat(sqe, AT_FDCWD, files[first + k].c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0);
      sqe->user_data = k;
    }
    Reap(&ring, n, [&](uint64_t k, int res) { fds[k] = res; });
    unsigned asked = 0;
    for (unsigned k = 0; k < n; ++k) {
      if (fds[k] < 0) continue;
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      io_uring_prep_statx(sqe, fds[k], "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &stx[k]);
      sqe->user_data = k;
      ++asked;
    }
    std::vector<int> looked(n, -1);
    Reap(&ring, asked, [&](uint64_t k, int res) { looked[k] = res; });
    unsigned ops = 0;
    std::vector<unsigned> longer;
    for (unsigned k = 0; k < n; ++k) {
      if (fds[k] < 0) continue;
      const bool regular = looked[k] == 0 && S_ISREG(stx[k].stx_mode);
      const size_t size = regular ? static_cast<size_t>(stx[k].stx_size) : 0;
      io_uring_sqe* sqe;
      if (size > 0) {
        sqe = io_uring_get_sqe(&ring);
        // At the file's position, so that the plain reads of a longer file go on from there.
        io_uring_prep_read(sqe, fds[k], chunks.data() + k * kChunk,
                           static_cast<unsigned>(std::min(size, kChunk)), ~uint64_t{0});
        sqe->user_data = k;
        ++ops;
        if (size > kChunk) {
          longer.push_back(k);
          continue;
        }
        sqe->flags |= IOSQE_IO_LINK;
      }
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_close(sqe, fds[k]);
      sqe->user_data = kBatch;
      ++ops;
    }
    Reap(&ring, ops, [&](uint64_t k, int res) {
      if (k < kBatch && res > 0) mine += static_cast<unsigned long long>(res);
    });
    for (unsigned k : longer) {
      for (;;) {
        const ssize_t got = ::read(fds[k], rest.data(), rest.size());
        if (got <= 0) break;
        mine += static_cast<unsigned long long>(got);
      }
      ::close(fds[k]);
    }
  });
  io_uring_queue_exit(&ring);
  *bytes += mine;
  return true;
}

// One thread's share; false when the kernel refuses io_uring.
bool ReadAll(const std::vector<std::string>& files, std::atomic<size_t>* next,
             std::atomic<unsigned long long>* bytes) {
  io_uring ring;
  if (io_uring_queue_init(kBatch * 3, &ring, 0) != 0) return false;
  std::vector<int> slots(kBatch, -1);
  if (io_uring_register_files(&ring, slots.data(), kBatch) != 0) {
    io_uring_queue_exit(&ring);
    return false;
  }
  std::vector<char> chunks(kBatch * kChunk);
  std::vector<char> rest(1 << 20);
  unsigned long long mine = 0;
  ForEachBatch(files.size(), next, [&](size_t first, unsigned n) {
    for (unsigned k = 0; k < n; ++k) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      io_uring_prep_openat_direct(sqe, AT_FDCWD, files[first + k].c_str(),
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0, k);
      sqe->flags |= IOSQE_IO_LINK;
      sqe->user_data = kBatch;  // not a read
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_read(sqe, static_cast<int>(k), chunks.data() + k * kChunk, kChunk, 0);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
      sqe->user_data = k;
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_close_direct(sqe, k);
      sqe->user_data = kBatch;
    }
    std::vector<unsigned> longer;
    Reap(&ring, n * 3, [&](uint64_t k, int res) {
      if (k >= kBatch || res <= 0) return;
      mine += static_cast<unsigned long long>(res);
      if (static_cast<size_t>(res) == kChunk) longer.push_back(static_cast<unsigned>(k));
    });
    for (unsigned k : longer) mine += ReadRest(files[first + k], &rest);
  });
  io_uring_queue_exit(&ring);
  *bytes += mine;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::thread::hardware_concurrency();
  bool checked = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--checked") == 0) {
      checked = true;
    } else {
      folders.emplace_back(argv[i]);
    }
  }
  if (folders.empty()) {
    std::fprintf(stderr, "usage: uring_reader [--threads N] [--checked] FOLDER...\n");
    return 2;
  }
  if (threads == 0) threads = 1;
  std::vector<std::string> files;
  for (const std::string& folder : folders) quarnel_bench::ListTree(folder, &files);
  std::atomic<size_t> next{0};
  std::atomic<unsigned long long> bytes{0};
  std::atomic<bool> refused{false};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      if (!(checked ? ReadAllChecked : ReadAll)(files, &next, &bytes)) refused = true;
    });
  }
  for (std::thread& t : pool) t.join();
  if (refused) {
    std::fprintf(stderr, "uring_reader: io_uring refused\n");
    return 1;
  }
  std::printf("%zu files, %llu bytes\n", files.size(), bytes.load());
  return 0;
}
