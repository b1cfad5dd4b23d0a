#include "engine/platform/posix/posix_calls.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace quarnel::posix {
namespace {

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

}  // namespace

Status PosixError(int err) { return OsFailure(CodeOf(err), err, std::strerror(err)); }

namespace {

// Left for the program's own beside what its scans may hold.
constexpr size_t kDescriptorsKept = 8;
// How long an open refused for want of descriptors waits for borrowed ones, at most.
constexpr std::chrono::seconds kDescriptorWait(2);

// The descriptors open now: the entries of /proc/self/fd but the one that reads it, or else the
// low numbers in use (a program starts with few, and low).
size_t OpenDescriptors(rlim_t limit) {
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count > 0 ? count - 1 : 0;
  }
  size_t count = 0;
  for (int fd = 0; fd < static_cast<int>(std::min<rlim_t>(limit, 1024)); ++fd) {
    count += ::fcntl(fd, F_GETFD) != -1;
  }
  return count;
}

template <typename Call>
int OpenWaitingForDescriptors(Call call) {
  std::chrono::steady_clock::time_point deadline{};
  for (;;) {
    const int fd = RetryOnSignal(call);
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
    const int err = errno;
    if (deadline == std::chrono::steady_clock::time_point{}) {
      deadline = std::chrono::steady_clock::now() + kDescriptorWait;
    }
    if (!ProcessDescriptors().AwaitReturn(deadline)) {
      errno = err;
      return -1;
    }
  }
}

}  // namespace

DescriptorBudget& ProcessDescriptors() {
  // Never destroyed, as workers may outlive main; and made in place, as a scan short of memory
  // must still have it.
  alignas(DescriptorBudget) static unsigned char room[sizeof(DescriptorBudget)];
  static DescriptorBudget* const budget = [] {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return new (room) DescriptorBudget();
    }
    const size_t cur = static_cast<size_t>(limit.rlim_cur);
    const size_t taken = OpenDescriptors(limit.rlim_cur) + kDescriptorsKept;
    return new (room) DescriptorBudget(cur > taken ? cur - taken : 0, cur);
  }();
  return *budget;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  return OpenWaitingForDescriptors([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int OpenAtRetrying(int folder, const char* name, int flags, mode_t mode) {
  return OpenWaitingForDescriptors([&] { return ::openat(folder, name, flags | O_CLOEXEC, mode); });
}

namespace {

// Opens path one folder at a time, each relative to the last, for a path longer than the system
// resolves in one call. -1 with errno set on failure.
int OpenInSteps(const std::string& path, int flags, mode_t mode) {
  int dir = OpenRetrying(path[0] == '/' ? "/" : ".", kLookOnly | O_DIRECTORY);
  size_t at = 0;
  for (;;) {
    while (at < path.size() && path[at] == '/') ++at;
    const size_t end = std::min(path.find('/', at), path.size());
    size_t next = end;
    while (next < path.size() && path[next] == '/') ++next;
    const std::string part = path.substr(at, end - at);
    const bool last = next >= path.size();
    if (dir < 0) return -1;
    const int fd = last ? OpenAtRetrying(dir, part.empty() ? "." : part.c_str(), flags, mode)
                        : OpenAtRetrying(dir, part.c_str(), kLookOnly | O_DIRECTORY);
    const int err = errno;
    ::close(dir);
    errno = err;
    if (last || fd < 0) return fd;
    dir = fd;
    at = next;
  }
}

// Refusals of a path as a whole that one folder at a time may overcome: too long for one call,
// or through more links than one lookup follows (a real loop of links fails step by step too).
bool RefusedAsAWhole(int err) { return err == ENAMETOOLONG || err == ELOOP; }

}  // namespace

int OpenPath(const std::string& path, int flags, mode_t mode) {
  const int fd = OpenRetrying(path.c_str(), flags, mode);
  if (fd >= 0 || !RefusedAsAWhole(errno) || path.empty()) return fd;
  return OpenInSteps(path, flags, mode);
}

int StatPath(const std::string& path, struct stat* st) {
  if (::stat(path.c_str(), st) == 0) return 0;
  if (!RefusedAsAWhole(errno)) return -1;
  const int fd = OpenInSteps(path, kLookOnly, 0);
  if (fd < 0) return -1;
  const int rc = ::fstat(fd, st);
  const int err = errno;
  ::close(fd);
  errno = err;
  return rc;
}

}  // namespace quarnel::posix
