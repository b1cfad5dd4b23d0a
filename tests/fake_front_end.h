// A front end for tests: hands out a signature text it can be told to change, and records what
// the scan tells it.
#ifndef QUARNEL_TESTS_FAKE_FRONT_END_H_
#define QUARNEL_TESTS_FAKE_FRONT_END_H_

#include <functional>
#include <string>
#include <vector>

#include "engine/match/signatures.h"
#include "engine/platform/platform.h"
#include "engine/scan/front_end.h"
#include "engine/scan/scan_job.h"
#include "tests/test_util.h"

namespace quarnel::testing_util {

class FakeFrontEnd : public ScanFrontEnd {
 public:
  explicit FakeFrontEnd(Text signatures) : signatures_(std::move(signatures)) {}

  Text ReadSignatureText() override {
    ++reads_;
    if (on_read_) on_read_(this);
    return signatures_;
  }
  // With fixed_revision_, the text is said never to change, so a job reads it once.
  uint64_t SignatureRevision() override {
    return fixed_revision_ ? 7 : ScanFrontEnd::SignatureRevision();
  }
  bool IsClosed() override { return closed_; }
  void OnFinished() override { events_.push_back("finished"); }

  // "path: reason" for each report, "folder " in front for a folder; also in timeline_, so that
  // their place among the hits shows.
  void OnNotExamined(const NotExamined& item) override {
    const std::string line =
        (item.is_folder ? "folder " : "") + item.path + ": " + item.why.ToString();
    not_examined_.push_back(line);
    timeline_.push_back("skip:" + line);
  }
  bool WantsHitDetails() const override { return want_details_; }
  // results_ gets the hit's line as the window shows it; hits_ "PATH INDEX OFFSET LINE", or
  // "PATH -" without details. A known-good file is no hit.
  void OnHit(const ScanHit& hit) override {
    if (hit.known_good) return;
    const Text line = HitLine(hit.path);
    results_ += line;
    timeline_.push_back("hit:" + line.substr(line.rfind('\n') + 1));
    const HitDetails* details = hit.details;
    hits_.push_back(details == nullptr ? hit.path + " -"
                                       : hit.path + " " + std::to_string(details->signature_index) +
                                             " " + std::to_string(details->offset) + " " +
                                             std::to_string(details->line));
  }
  void OnLogWriteFailed(const Text& path, const Status& why) override {
    log_failures_.push_back(path + ": " + why.ToString());
  }

  Text signatures_;
  Text results_;
  // "finished" when the scan told its end.
  std::vector<std::string> events_;
  std::vector<std::string> not_examined_;
  // Hits ("hit:PATH") and reports ("skip:...") in the order they came.
  std::vector<std::string> timeline_;
  std::vector<std::string> log_failures_;
  std::vector<std::string> hits_;
  bool want_details_ = false;
  int reads_ = 0;
  bool closed_ = false;
  bool fixed_revision_ = false;
  std::function<void(FakeFrontEnd*)> on_read_;
};

// What a whole scan showed: the results box, the log's bytes ("<none>" when it was never made)
// and the front end's events in order.
struct ScanOutcome {
  Text results;
  std::string log;
  std::vector<std::string> events;
};

// Scans folder as the window does, with signatures in the box and the log at log_path.
inline ScanOutcome RunScan(Platform& platform, const Text& folder, const Text& signatures,
                           const std::string& log_path) {
  FakeFrontEnd ui(signatures);
  ScanJob job(platform, folder, ui, ScanSettings{log_path});
  job.Run();
  return ScanOutcome{ui.results_, Exists(log_path) ? ReadBytes(log_path) : "<none>", ui.events_};
}

}  // namespace quarnel::testing_util

#endif  // QUARNEL_TESTS_FAKE_FRONT_END_H_
