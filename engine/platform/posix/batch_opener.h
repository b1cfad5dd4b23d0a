// The scan workers' opener on POSIX. On Linux with io_uring, the files announced to it are
// opened, looked at and read in batches: a batch of up to 32 files from one folder costs three
// calls to the kernel (their opens, then their statx, then a read linked to a close for each
// regular file; a batch of fewer than 16 is looked at with fstat calls) instead of four a file.
// Between the open and the read each file is looked at, as the plain way does: what is not a
// regular file is closed unread, and a link swapped in for a listed file is not followed. Where
// io_uring is missing or refused (an old kernel, io_uring_disabled, a seccomp filter), and for
// every file that was not announced, the plain opener does the work.
#ifndef QUARNEL_ENGINE_PLATFORM_POSIX_BATCH_OPENER_H_
#define QUARNEL_ENGINE_PLATFORM_POSIX_BATCH_OPENER_H_

#include <memory>

#include "engine/platform/platform.h"

namespace quarnel::posix {

// batched: use io_uring where it can be had; false always opens the plain way.
std::unique_ptr<FileOpener> NewWorkerOpener(Platform& platform, bool batched = true);

}  // namespace quarnel::posix

#endif  // QUARNEL_ENGINE_PLATFORM_POSIX_BATCH_OPENER_H_
