// Where quarnel-scan writes its records: standard output, block-buffered for a file or a pipe and
// flushed after each record on a terminal or when asked; or a file (--report) that each record is
// appended to whole as it ends. Output that cannot be written ends the scan: the first failure is
// kept, and nothing is written after it.
#ifndef QUARNEL_APP_CLI_RECORD_OUTPUT_H_
#define QUARNEL_APP_CLI_RECORD_OUTPUT_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/base/text.h"

namespace quarnel {

class Platform;

class RecordOutput {
 public:
  enum class State {
    kOk,
    kPipeClosed,  // the reader went away (EPIPE): the end of the run, told to nobody
    kFailed,      // any other failure, told once on standard error
  };

  // stream must outlive this object and have no output yet (its buffering is set here).
  RecordOutput(std::FILE* stream, bool flush_each_record);
  // Records appended to the file at path by platform's appends (Platform::AppendRecord), one
  // append each as it ends: a reader of the file never sees a record in part, and a kill leaves
  // none cut short. platform must outlive this object.
  RecordOutput(Platform* platform, Text path);

  // For a file: makes it when it is missing and checks that records can be appended to it.
  Status Open();

  // Part of the current record.
  void Write(std::string_view bytes);
  // Ends a record: it reaches the reader now when each record is flushed.
  void EndRecord();
  // Hands on whatever is buffered.
  void Flush();

  // Another output of the run (the report beside standard output): once it fails, this one
  // counts as failed too, so that the run ends as after a failure of its own. other must outlive
  // this object.
  void Join(const RecordOutput* other) { joined_ = other; }

  State state() const;
  bool ok() const { return state() == State::kOk; }

 private:
  void Fail(int error);
  void FailAppend(const Status& why);

  std::FILE* const stream_ = nullptr;
  const bool flush_each_record_ = true;
  Platform* const platform_ = nullptr;  // with path_: records go to the file
  const Text path_;
  std::string record_;  // the file's current record, until it ends
  const RecordOutput* joined_ = nullptr;
  State state_ = State::kOk;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_RECORD_OUTPUT_H_
