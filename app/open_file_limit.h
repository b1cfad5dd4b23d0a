// The programs raise their soft limit of open files to the hard one as they start, as servers do:
// a scan's threads each hold a few, and a limit kept low for programs that never need many
// (1,024 is common) would cost threads. The scan's budget of descriptors is taken from the limit
// after this (Platform::Descriptors).
#ifndef QUARNEL_APP_OPEN_FILE_LIMIT_H_
#define QUARNEL_APP_OPEN_FILE_LIMIT_H_

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace quarnel {

inline void RaiseOpenFileLimit() {
#ifndef _WIN32
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Refused (a system whose hard limit is more than a process may have): the soft one stays.
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

}  // namespace quarnel

#endif  // QUARNEL_APP_OPEN_FILE_LIMIT_H_
