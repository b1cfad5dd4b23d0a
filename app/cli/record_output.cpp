#include "app/cli/record_output.h"

#include <cerrno>
#include <cstring>

namespace quarnel {
namespace {

// Large enough that a scan with many hits writes in few system calls.
constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

RecordOutput::RecordOutput(std::FILE* stream, bool flush_each_record)
    : stream_(stream), flush_each_record_(flush_each_record) {
  if (!flush_each_record_) std::setvbuf(stream_, nullptr, _IOFBF, kBufferSize);
}

void RecordOutput::Write(std::string_view bytes) {
  if (!ok() || bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) Fail(errno);
}

void RecordOutput::EndRecord() {
  if (flush_each_record_) Flush();
}

void RecordOutput::Flush() {
  if (!ok()) return;
  errno = 0;
  if (std::fflush(stream_) != 0) Fail(errno);
}

void RecordOutput::Fail(int error) {
  if (error == EPIPE) {
    state_ = State::kPipeClosed;
    return;
  }
  state_ = State::kFailed;
  std::fprintf(stderr, "quarnel-scan: write error: %s\n",
               error != 0 ? std::strerror(error) : "unknown error");
}

}  // namespace quarnel
