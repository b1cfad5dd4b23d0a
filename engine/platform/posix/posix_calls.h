// The POSIX calls the platform's parts share: errno as a Status, the EINTR rule, and opening or
// looking at a path of any length through any number of links.
#ifndef QUARNEL_ENGINE_PLATFORM_POSIX_POSIX_CALLS_H_
#define QUARNEL_ENGINE_PLATFORM_POSIX_POSIX_CALLS_H_

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "engine/base/status.h"
#include "engine/platform/descriptor_budget.h"

namespace quarnel::posix {

Status PosixError(int err);

// Calls call() again while a signal interrupts it: the one home of the EINTR rule here.
template <typename Call>
auto RetryOnSignal(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// The process's budget of descriptors, taken from its limit of open files at the first call,
// less those open then and a few for the program's own (its output, a library's file now and
// then).
DescriptorBudget& ProcessDescriptors();

// open() and openat(), again after a signal, and after a refusal for want of descriptors while
// this process has some borrowed (ProcessDescriptors): they are waited for, a while at most, so
// that no file goes unread because the scan itself held them.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);
int OpenAtRetrying(int folder, const char* name, int flags, mode_t mode = 0);

#ifdef O_PATH
inline constexpr int kLookOnly = O_PATH;
#else
inline constexpr int kLookOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#endif

// open(), with no limit on the path's length or the links on it: neither may hide a file from the
// scan.
int OpenPath(const std::string& path, int flags, mode_t mode = 0);

// stat(), with no limit on the path's length or the links on it.
int StatPath(const std::string& path, struct stat* st);

}  // namespace quarnel::posix

#endif  // QUARNEL_ENGINE_PLATFORM_POSIX_POSIX_CALLS_H_
