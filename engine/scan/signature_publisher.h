// The signature text that a scan searches with, as the user may still edit it: the job's thread
// reads the source's text when its revision moves and publishes each new text as the next
// generation; a worker takes the newest one published before each file. A result found with an
// older generation is the job's to examine again.
#ifndef QUARNEL_ENGINE_SCAN_SIGNATURE_PUBLISHER_H_
#define QUARNEL_ENGINE_SCAN_SIGNATURE_PUBLISHER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/base/text.h"
#include "engine/match/matcher.h"
#include "engine/scan/front_end.h"

namespace quarnel {

// How a scan searches, fixed for the whole scan: the thorough search, case folding and the
// regular expressions that follow the source's lines in the list.
struct SearchSettings {
  bool thorough = false;
  bool ignore_case = false;
  TextList patterns = {};
  // The lines and patterns compiled already, with these settings; each generation's matcher
  // takes it when built from the same lines (SignatureMatcher's built).
  std::shared_ptr<const PatternSet> compiled = nullptr;
};

// One generation of the signature text and its matcher.
struct ScanSignatures {
  ScanSignatures(uint64_t generation_in, TextList lines_in, const SearchSettings& search)
      : generation(generation_in),
        lines(std::move(lines_in)),
        patterns(search.patterns),
        ignore_case(search.ignore_case),
        matcher(lines, patterns,
                MatcherOptions{MatcherFilter::kAuto, search.thorough, nullptr, ignore_case},
                search.compiled) {}
  const uint64_t generation;
  const TextList lines;
  const TextList patterns;
  const bool ignore_case;
  const SignatureMatcher matcher;
};

class SignaturePublisher {
 public:
  // source must outlive this.
  SignaturePublisher(SignatureSource& source, SearchSettings search)
      : source_(source), search_(std::move(search)) {}

  // The job's thread: the generation of the source's current text, read only when its
  // revision moved (always the first time); the same object while the lines stay the same. A new
  // generation is published to the workers.
  const std::shared_ptr<const ScanSignatures>& Refresh();

  // The job's thread: what the last Refresh gave; null before the first.
  const std::shared_ptr<const ScanSignatures>& current() const { return current_; }

  // A worker, before each file: *mine becomes the newest generation published, unless it is.
  void TakeNewest(std::shared_ptr<const ScanSignatures>* mine) {
    if (*mine && published_generation_.load(std::memory_order_acquire) == (*mine)->generation) {
      return;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    *mine = published_;
  }

 private:
  SignatureSource& source_;
  const SearchSettings search_;
  std::shared_ptr<const ScanSignatures> current_;
  uint64_t revision_ = 0;
  std::mutex mutex_;
  std::shared_ptr<const ScanSignatures> published_;
  std::atomic<uint64_t> published_generation_{0};
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_SIGNATURE_PUBLISHER_H_
