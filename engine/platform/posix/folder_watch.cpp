#include "engine/platform/posix/folder_watch.h"

#ifdef __linux__
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <utility>
#include <vector>
#endif

#include "engine/platform/posix/posix_calls.h"

namespace quarnel::posix {

#ifndef __linux__

Status WatchFolders(const TextList&, WatchMethod, std::unique_ptr<FolderWatch>*) {
  return Status(Status::Code::kOther, 0, "not supported here");
}

#else

namespace {

using Clock = std::chrono::steady_clock;

// How often folders that could not be watched are tried again, and scanned again meanwhile.
constexpr std::chrono::seconds kRetryUnwatched(60);
// How long a file made waits to be closed after writing before it is told anyway.
constexpr std::chrono::seconds kMadeWait(1);
// Events read in one Wait at most, so that a flood never keeps the caller from its own work.
constexpr int kReadsPerWait = 64;

// A descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool Below(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The value of a /proc/sys setting, for the message that names it.
std::string Setting(const char* file) {
  std::ifstream in(file);
  std::string value;
  in >> value;
  return value.empty() ? "?" : value;
}

// What both methods share: the wake-up, the wait, and the changes being gathered.
class WatchBase : public FolderWatch {
 public:
  Status Init() {
    wake_ = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return wake_.get() < 0 ? PosixError(errno) : Status::Ok();
  }

  void Wake() override {
    const uint64_t one = 1;
    // A full counter already wakes the waiter: nothing more to do, and nothing a handler may not.
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  Status Wait(std::chrono::milliseconds timeout, std::vector<FolderChange>* changes) override {
    changes_ = changes;
    TellMadeLongAgo();
    Due();
    if (!made_.empty()) {
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(NextMadeDue() - Clock::now());
      timeout = std::clamp(until, std::chrono::milliseconds(0), timeout);
    }
    pollfd fds[2] = {{notify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, changes->empty() ? static_cast<int>(timeout.count()) : 0);
    if (ready < 0) return errno == EINTR ? Status::Ok() : PosixError(errno);
    if (fds[1].revents != 0) {
      uint64_t count;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    if (fds[0].revents == 0) return Status::Ok();
    alignas(8) static thread_local char buffer[64 * 1024];
    for (int reads = 0; reads < kReadsPerWait; ++reads) {
      const ssize_t n = RetryOnSignal([&] { return ::read(notify_.get(), buffer, sizeof buffer); });
      if (n < 0) return errno == EAGAIN ? Status::Ok() : PosixError(errno);
      if (n == 0) return Status::Ok();
      Parse(buffer, static_cast<size_t>(n));
    }
    return Status::Ok();
  }

 protected:
  // Makes sense of one read's worth of events.
  virtual void Parse(const char* buffer, size_t n) = 0;
  // What is due whatever the OS tells (folders tried again).
  virtual void Due() {}

  void Tell(FolderChange::Kind kind, std::string path, std::string why = {}) {
    changes_->push_back({kind, std::move(path), std::move(why)});
  }

  // A file made is told when it is closed after writing, so that it is not examined half
  // written; one that is not closed soon (a link made to it, a writer that takes its time) is
  // told a while later all the same.
  void Made(std::string path) { made_.try_emplace(std::move(path), Clock::now() + kMadeWait); }
  void Written(std::string path) {
    made_.erase(path);
    Tell(FolderChange::Kind::kFile, std::move(path));
  }

  Fd notify_;
  Fd wake_;
  std::vector<FolderChange>* changes_ = nullptr;

 private:
  void TellMadeLongAgo() {
    const Clock::time_point now = Clock::now();
    for (auto it = made_.begin(); it != made_.end();) {
      if (it->second > now) {
        ++it;
        continue;
      }
      Tell(FolderChange::Kind::kFile, it->first);
      it = made_.erase(it);
    }
  }
  Clock::time_point NextMadeDue() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [path, due] : made_) next = std::min(next, due);
    return next;
  }

  std::unordered_map<std::string, Clock::time_point> made_;
};

// inotify: a watch on every folder, added to a new folder before it is listed, so that nothing
// written in it meanwhile goes untold.
class InotifyWatch final : public WatchBase {
 public:
  std::string_view Method() const override { return "inotify"; }

  Status Start(const TextList& folders) {
    if (Status s = Init(); !s.ok()) return s;
    notify_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (notify_.get() < 0) return PosixError(errno);
    tops_ = folders;
    std::vector<FolderChange> missed;
    changes_ = &missed;
    for (const Text& folder : folders) {
      // The folders themselves are followed if they are links: the user named them.
      const int wd = ::inotify_add_watch(notify_.get(), folder.c_str(), kMask | IN_ONLYDIR);
      if (wd < 0) return PosixError(errno);
      paths_[wd] = folder;
      AddBelow(folder);
    }
    held_ = std::move(missed);
    return Status::Ok();
  }

  Status Wait(std::chrono::milliseconds timeout, std::vector<FolderChange>* changes) override {
    // What the start could not watch is told with the first wait.
    changes->insert(changes->end(), held_.begin(), held_.end());
    held_.clear();
    return WatchBase::Wait(timeout, changes);
  }

 private:
  static constexpr uint32_t kMask =
      IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_EXCL_UNLINK;

  // Watches every folder below folder (not through links: a link to a folder above would give one
  // folder two paths). A folder that cannot be watched for the limit is told, and tried again.
  void AddBelow(const std::string& top) {
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      const std::string folder = std::move(stack.back());
      stack.pop_back();
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) continue;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        std::string path = Join(folder, name);
        if (Add(path)) stack.push_back(std::move(path));
      }
      ::closedir(dir);
    }
  }

  // Watches one folder; false when it is not one, or not watched.
  bool Add(const std::string& path) {
    const int wd =
        ::inotify_add_watch(notify_.get(), path.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd >= 0) {
      paths_[wd] = path;
      return true;
    }
    if (errno == ENOSPC) {
      unwatched_.push_back(path);
      Tell(FolderChange::Kind::kMissed, path, LimitReason());
    }
    return false;
  }

  static std::string LimitReason() {
    return "the inotify watch limit (fs.inotify.max_user_watches = " +
           Setting("/proc/sys/fs/inotify/max_user_watches") +
           ") is reached: the folders past it are scanned every minute (fanotify, as root, has no "
           "such limit)";
  }

  void Due() override {
    if (unwatched_.empty() || Clock::now() < next_retry_) return;
    next_retry_ = Clock::now() + kRetryUnwatched;
    std::vector<std::string> retry = std::move(unwatched_);
    unwatched_.clear();
    for (std::string& folder : retry) {
      if (Add(folder)) {
        AddBelow(folder);
        // Written while unwatched: scanned once more now that it is watched.
        Tell(FolderChange::Kind::kFolder, std::move(folder));
      }
    }
  }

  void Parse(const char* buffer, size_t n) override {
    for (size_t at = 0; at + sizeof(inotify_event) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += sizeof(inotify_event) + event->len;
      One(*event);
    }
  }

  void One(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Folders made in what was lost have no watch yet: every one is watched again (a folder
      // watched already keeps its watch), then all of it scanned.
      for (const std::string& top : tops_) AddBelow(top);
      return Tell(FolderChange::Kind::kMissed, "",
                  "changes lost: the inotify queue overflowed (fs.inotify.max_queued_events = " +
                      Setting("/proc/sys/fs/inotify/max_queued_events") + ")");
    }
    if (event.mask & IN_IGNORED) {
      paths_.erase(event.wd);
      return;
    }
    const auto folder = paths_.find(event.wd);
    if (folder == paths_.end() || event.len == 0) return;
    std::string path = Join(folder->second, event.name);
    if (!(event.mask & IN_ISDIR)) {
      if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        Written(std::move(path));
      } else if (event.mask & IN_CREATE) {
        Made(std::move(path));
      }
      return;
    }
    if (event.mask & IN_MOVED_FROM) return Forget(path);
    // Made or moved in: watched before it is listed, then all of it told.
    if (Add(path)) {
      AddBelow(path);
      Tell(FolderChange::Kind::kFolder, std::move(path));
    }
  }

  // A folder moved away: its watches go; moved within the tree, it is watched again at its new
  // place when that is told.
  void Forget(const std::string& path) {
    for (auto it = paths_.begin(); it != paths_.end();) {
      if (it->second == path || Below(it->second, path)) {
        ::inotify_rm_watch(notify_.get(), it->first);
        it = paths_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::unordered_map<int, std::string> paths_;
  TextList tops_;
  std::vector<std::string> unwatched_;
  std::vector<FolderChange> held_;
  Clock::time_point next_retry_ = Clock::now() + kRetryUnwatched;
};

// fanotify: one mark on each file system that holds a watched folder; each event names its
// folder by a handle, which is turned into a path and kept only when it lies below one.
class FanotifyWatch final : public WatchBase {
 public:
  std::string_view Method() const override { return "fanotify"; }

  Status Start(const TextList& folders) {
    if (Status s = Init(); !s.ok()) return s;
    notify_ =
        Fd(::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK,
                           O_RDONLY | O_LARGEFILE));
    if (notify_.get() < 0) return PosixError(errno);
    for (const Text& folder : folders) {
      char real[PATH_MAX];
      if (::realpath(folder.c_str(), real) == nullptr) return PosixError(errno);
      Fd fd(OpenPath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.get() < 0) return PosixError(errno);
      if (::fanotify_mark(notify_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMask, fd.get(),
                          nullptr) != 0) {
        return PosixError(errno);
      }
      struct statfs fs;
      if (::fstatfs(fd.get(), &fs) != 0) return PosixError(errno);
      tops_.push_back({real, folder});
      fsid_t id = fs.f_fsid;
      mounts_.push_back({id, std::move(fd)});
    }
    return Status::Ok();
  }

 private:
  static constexpr uint64_t kMask = FAN_CLOSE_WRITE | FAN_CREATE | FAN_MOVED_TO | FAN_ONDIR;

  struct Top {
    std::string real;   // as the OS names it
    std::string given;  // as the user did
  };
  struct Mount {
    fsid_t fsid;
    Fd fd;
  };

  // The kernel lays events out 4-byte aligned only, and a record's parts follow one another
  // unaligned: each is copied out before it is read, and checked to lie inside what was read.
  void Parse(const char* buffer, size_t n) override {
    for (size_t at = 0; at + sizeof(fanotify_event_metadata) <= n;) {
      fanotify_event_metadata meta;
      std::memcpy(&meta, buffer + at, sizeof meta);
      if (meta.event_len < sizeof meta || meta.event_len > n - at) return;
      const char* records = buffer + at + sizeof meta;
      at += meta.event_len;
      if (meta.vers != FANOTIFY_METADATA_VERSION) continue;
      if (meta.fd >= 0) ::close(meta.fd);
      if (meta.mask & FAN_Q_OVERFLOW) {
        Tell(FolderChange::Kind::kMissed, "",
             "changes lost: the fanotify queue overflowed (16384 events unread)");
        continue;
      }
      One(meta.mask, records, meta.event_len - sizeof meta);
    }
  }

  // The folder's handle and the name in it, from the event's first record.
  void One(uint64_t mask, const char* record, size_t size) {
    constexpr size_t kHandleAt = offsetof(fanotify_event_info_fid, handle);
    fanotify_event_info_header header;
    file_handle head;
    if (size < kHandleAt + sizeof head) return;
    std::memcpy(&header, record, sizeof header);
    std::memcpy(&head, record + kHandleAt, sizeof head);
    if (header.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME || header.len > size ||
        head.handle_bytes > MAX_HANDLE_SZ) {
      return;
    }
    const size_t name_at = kHandleAt + sizeof head + head.handle_bytes;
    if (name_at >= header.len) return;
    const std::string_view name(record + name_at,
                                ::strnlen(record + name_at, header.len - name_at));
    if (name_at + name.size() == header.len || name.empty() || name == ".") return;
    const bool folder = (mask & FAN_ONDIR) != 0;
    // A folder made here is empty, and what is written in it is told file by file.
    if (folder && !(mask & FAN_MOVED_TO)) return;
    if (folder) names_.clear();  // a folder moved: the paths kept may be stale
    std::string path;
    if (!FolderPath(record + offsetof(fanotify_event_info_fid, fsid), head.handle_bytes, &path)) {
      return;
    }
    path = Join(path, name);
    for (const Top& top : tops_) {
      if (!Below(path, top.real)) continue;
      std::string given = top.given;
      // The rest of the path begins with its separator (a watch of "/" included).
      if (!given.empty() && given.back() == '/') given.pop_back();
      given += path.substr(top.real == "/" ? 0 : top.real.size());
      if (folder) return Tell(FolderChange::Kind::kFolder, std::move(given));
      // One event may carry both (the kernel merges them): written is what counts.
      if (mask & (FAN_CLOSE_WRITE | FAN_MOVED_TO)) return Written(std::move(given));
      return Made(std::move(given));
    }
  }

  // The path of the folder a handle names, now (kept a while: a burst writes in few folders).
  // at: the record's file system id, then the handle of handle_bytes.
  bool FolderPath(const char* at, unsigned handle_bytes, std::string* path) {
    const std::string key(at, sizeof(fsid_t) + sizeof(file_handle) + handle_bytes);
    if (const auto known = names_.find(key); known != names_.end()) {
      *path = known->second;
      return true;
    }
    int mount = -1;
    for (const Mount& m : mounts_) {
      if (std::memcmp(&m.fsid, at, sizeof m.fsid) == 0) mount = m.fd.get();
    }
    if (mount < 0) return false;
    union {
      file_handle head;
      char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
    } handle;
    std::memcpy(handle.bytes, at + sizeof(fsid_t), sizeof(file_handle) + handle_bytes);
    Fd fd(::open_by_handle_at(mount, &handle.head, O_PATH | O_CLOEXEC));
    if (fd.get() < 0) return false;
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
    path->assign(target, static_cast<size_t>(n));
    if (names_.size() >= 4096) names_.clear();
    names_.emplace(key, *path);
    return true;
  }

  std::vector<Top> tops_;
  std::vector<Mount> mounts_;
  std::unordered_map<std::string, std::string> names_;
};

}  // namespace

Status WatchFolders(const TextList& folders, WatchMethod method,
                    std::unique_ptr<FolderWatch>* watch) {
  watch->reset();
  Status fanotify_failed;
  if (method != WatchMethod::kInotify) {
    auto fan = std::make_unique<FanotifyWatch>();
    fanotify_failed = fan->Start(folders);
    if (fanotify_failed.ok()) {
      *watch = std::move(fan);
      return Status::Ok();
    }
    if (method == WatchMethod::kFanotify) return fanotify_failed;
  }
  auto ino = std::make_unique<InotifyWatch>();
  Status status = ino->Start(folders);
  if (!status.ok()) return status;
  *watch = std::move(ino);
  return Status::Ok();
}

#endif

}  // namespace quarnel::posix
