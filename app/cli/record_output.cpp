/*
 * Writes records to standard output through stdio buffering, or gathers a report file's record in
 * record_ and appends it with one platform call at EndRecord. Write, EndRecord and Flush check
 * ok() first, and ok() counts the joined output too. So after the first failure, here or there,
 * nothing more is written.
 */
#include "app/cli/record_output.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/base/shell_quote.h"
#include "engine/platform/platform.h"

namespace quarnel {
namespace {

// Large enough that a scan with many hits writes in few system calls.
constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

RecordOutput::RecordOutput(std::FILE* stream, bool flush_each_record)
    : stream_(stream), flush_each_record_(flush_each_record) {
  // Buffering must be set before any output on the stream; a stream flushed per record keeps its
  // default buffering.
  if (!flush_each_record_) std::setvbuf(stream_, nullptr, _IOFBF, kBufferSize);
}

RecordOutput::RecordOutput(Platform* platform, Text path)
    : platform_(platform), path_(std::move(path)) {}

Status RecordOutput::Open() {
  if (platform_ == nullptr) return Status::Ok();
  // An empty append makes the file when it is missing and shows whether appends work, before
  // anything is scanned.
  return platform_->AppendRecord(path_, {}, nullptr);
}

RecordOutput::State RecordOutput::state() const {
  if (state_ != State::kOk) return state_;
  return joined_ != nullptr && !joined_->ok() ? State::kFailed : State::kOk;
}

void RecordOutput::Write(std::string_view bytes) {
  if (!ok() || bytes.empty()) return;
  if (platform_ != nullptr) {
    record_ += bytes;
    return;
  }
  // errno is cleared so that a failure which sets none is told as an unknown error rather than a
  // stale one.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) Fail(errno);
}

void RecordOutput::EndRecord() {
  if (platform_ != nullptr) {
    if (ok()) {
      const Status why = platform_->AppendRecord(path_, record_, nullptr);
      if (!why.ok()) FailAppend(why);
    }
    record_.clear();
    return;
  }
  if (flush_each_record_) Flush();
}

void RecordOutput::Flush() {
  if (!ok() || platform_ != nullptr) return;
  errno = 0;
  if (std::fflush(stream_) != 0) Fail(errno);
}

void RecordOutput::Fail(int error) {
  // A closed pipe is not reported, since the reader that left cannot hear it.
  if (error == EPIPE) {
    state_ = State::kPipeClosed;
    return;
  }
  state_ = State::kFailed;
  std::fprintf(stderr, "quarnel-scan: write error: %s\n",
               error != 0 ? std::strerror(error) : "unknown error");
}

void RecordOutput::FailAppend(const Status& why) {
  state_ = State::kFailed;
  std::fprintf(stderr, "quarnel-scan: %s: cannot append a record to the report: %s\n",
               QuoteForDisplay(path_).c_str(), why.ToString().c_str());
}

}  // namespace quarnel
