// How a window starts a scan: on a thread of its own that nothing waits for, which owns the job
// and its front end until the job ends. Both windows start their scans here.
#ifndef QUARNEL_UI_COMMON_SCAN_THREAD_H_
#define QUARNEL_UI_COMMON_SCAN_THREAD_H_

#include <functional>
#include <memory>

#include "engine/base/text.h"
#include "engine/scan/front_end.h"
#include "engine/scan/scan_job.h"

namespace quarnel {

class Platform;

// Starts one scan of folder on a new detached thread; the thread runs the job, then on_end (if
// any) as its very last step. folder is copied now: a later drop cannot reach the scan. False
// when no thread can be had: nothing runs then, on_end neither. platform must outlive the thread.
bool StartScanThread(Platform& platform, Text folder, std::shared_ptr<ScanFrontEnd> front_end,
                     ScanSettings settings, std::function<void()> on_end = nullptr);

}  // namespace quarnel

#endif  // QUARNEL_UI_COMMON_SCAN_THREAD_H_
