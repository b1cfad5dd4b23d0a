// Standard output as quarnel-scan writes it: records, block-buffered for a file or a pipe and
// flushed after each one on a terminal or when asked. Output that cannot be written ends the
// scan: the first failure is kept, and nothing is written after it.
#ifndef QUARNEL_APP_CLI_RECORD_OUTPUT_H_
#define QUARNEL_APP_CLI_RECORD_OUTPUT_H_

#include <cstdio>
#include <string_view>

namespace quarnel {

class RecordOutput {
 public:
  enum class State {
    kOk,
    kPipeClosed,  // the reader went away (EPIPE): the end of the run, told to nobody
    kFailed,      // any other failure, told once on standard error
  };

  // stream must outlive this object and have no output yet (its buffering is set here).
  RecordOutput(std::FILE* stream, bool flush_each_record);

  // Part of the current record.
  void Write(std::string_view bytes);
  // Ends a record: it reaches the reader now when each record is flushed.
  void EndRecord();
  // Hands on whatever is buffered.
  void Flush();

  State state() const { return state_; }
  bool ok() const { return state_ == State::kOk; }

 private:
  void Fail(int error);

  std::FILE* const stream_;
  const bool flush_each_record_;
  State state_ = State::kOk;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_RECORD_OUTPUT_H_
