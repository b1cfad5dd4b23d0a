#include "ui/common/scan_thread.h"

#include <system_error>
#include <thread>

namespace quarnel {

bool StartScanThread(Platform& platform, Text folder, std::shared_ptr<ScanFrontEnd> front_end,
                     ScanSettings settings, std::function<void()> on_end) {
  auto job =
      std::make_unique<ScanJob>(platform, std::move(folder), *front_end, std::move(settings));
  try {
    std::thread([job = std::move(job), front_end = std::move(front_end),
                 on_end = std::move(on_end)]() mutable {
      job->Run();
      job.reset();  // the job goes before the front end it uses
      front_end.reset();
      if (on_end) on_end();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace quarnel
