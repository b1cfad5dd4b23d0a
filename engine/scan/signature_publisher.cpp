/*
 * Refresh rereads the source only when its revision moved, and builds a new generation only when
 * the lines actually changed.
 */
#include "engine/scan/signature_publisher.h"

namespace quarnel {

const std::shared_ptr<const ScanSignatures>& SignaturePublisher::Refresh() {
  const uint64_t revision = source_.SignatureRevision();
  if (current_ && revision == revision_) return current_;
  revision_ = revision;
  TextList lines = source_.ReadSignatureLines();
  // A moved revision with unchanged lines keeps the same generation, so no worker result has to be
  // examined again.
  if (current_ && lines == current_->lines) return current_;
  const uint64_t generation = current_ ? current_->generation + 1 : 1;
  current_ = std::make_shared<const ScanSignatures>(generation, std::move(lines), search_);
  std::lock_guard<std::mutex> hold(mutex_);
  published_ = current_;
  published_generation_.store(generation, std::memory_order_release);
  return current_;
}

}  // namespace quarnel
