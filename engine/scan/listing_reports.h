// What the listing tells the user, at its place in list order: a folder that could not be read
// is reported before the first file listed after it, and the end of the listing once.
//
// The job's thread only.
#ifndef QUARNEL_ENGINE_SCAN_LISTING_REPORTS_H_
#define QUARNEL_ENGINE_SCAN_LISTING_REPORTS_H_

#include <cstddef>
#include <functional>
#include <utility>

#include "engine/scan/front_end.h"
#include "engine/walk/enumerator.h"

namespace quarnel {

class ListingReports {
 public:
  // listing and sink must outlive this. not_examined takes each folder's report.
  ListingReports(ScanListingStream& listing, ScanSink& sink,
                 std::function<void(NotExamined)> not_examined)
      : listing_(listing), sink_(sink), not_examined_(std::move(not_examined)) {}

  // Reports the folders placed before the first files_before files that are not reported yet.
  void FoldersBefore(size_t files_before) {
    const size_t published = listing_.problems_published();
    for (;
         next_problem_ < published && listing_.problem(next_problem_).files_before <= files_before;
         ++next_problem_) {
      ListingProblem& problem = listing_.problem(next_problem_);
      not_examined_({std::move(problem.folder), problem.is_folder, std::move(problem.status)});
    }
  }

  // Tells the listing's size, once, as soon as the list is complete.
  void Listed(bool complete) {
    if (listed_reported_ || !complete) return;
    listed_reported_ = true;
    sink_.OnListed(listing_.files().size());
  }

 private:
  ScanListingStream& listing_;
  ScanSink& sink_;
  const std::function<void(NotExamined)> not_examined_;
  size_t next_problem_ = 0;
  bool listed_reported_ = false;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_LISTING_REPORTS_H_
