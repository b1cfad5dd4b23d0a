#include "engine/platform/posix/posix_calls.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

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

int OpenRetrying(const char* path, int flags, mode_t mode) {
  return RetryOnSignal([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int OpenAtRetrying(int folder, const char* name, int flags, mode_t mode) {
  return RetryOnSignal([&] { return ::openat(folder, name, flags | O_CLOEXEC, mode); });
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
