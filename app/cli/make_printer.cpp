#include "app/cli/make_printer.h"

#include <string>
#include <utility>

#include "app/cli/json_printer.h"
#include "engine/base/shell_quote.h"

namespace quarnel {
namespace {

// Records that end in a newline are read line by line: a path or signature with a control byte
// is printed quoted there, so that it never reads as two records. A zero byte ends nothing else.
// A hit unchanged since the --baseline scan is no news: it is not printed.
class LinePrinter : public Printer {
 public:
  LinePrinter(bool null_terminate, RecordOutput* out)
      : exact_(null_terminate), terminator_(null_terminate ? '\0' : '\n'), out_(*out) {}

 protected:
  void WriteField(std::string_view bytes) {
    if (exact_ || !NeedsQuoting(bytes)) {
      out_.Write(bytes);
    } else {
      out_.Write(QuoteForDisplay(bytes));
    }
  }
  void EndRecord() {
    out_.Write(std::string_view(&terminator_, 1));
    out_.EndRecord();
  }
  RecordOutput& out() { return out_; }

 private:
  const bool exact_;
  const char terminator_;
  RecordOutput& out_;
};

class PlainPrinter final : public LinePrinter {
 public:
  using LinePrinter::LinePrinter;
  void Hit(const Text& path, const HitDetails*, const HitMarks& marks) override {
    if (marks.baseline == BaselineState::kUnchanged) return;
    WriteField(path);
    EndRecord();
  }
};

// PATH:LINE:OFFSET: SIGNATURE, as grep -nb lays out a match; for a rule's hit PATH:LINE:OFFSET:
// RULE: MATCHED TEXT, the rule followed by " (LAYER)" when it matched in decoded text. A hit whose
// file changed before it could be explained is its PATH alone.
class ExplainPrinter final : public LinePrinter {
 public:
  using LinePrinter::LinePrinter;
  bool WantsHitDetails() const override { return true; }
  void Hit(const Text& path, const HitDetails* details, const HitMarks& marks) override {
    if (marks.baseline == BaselineState::kUnchanged) return;
    WriteField(path);
    if (details != nullptr) {
      out().Write(":" + std::to_string(details->line) + ":" + std::to_string(details->offset) +
                  (details->pattern ? ": (regex) " : ": "));
      if (details->rule.empty()) {
        WriteField(details->signature);
      } else {
        out().Write(details->rule + (details->layer.empty() ? "" : " (" + details->layer + ")") +
                    ": ");
        WriteField(details->text);
      }
    }
    EndRecord();
  }
};

// Every event to two printers in turn: the report's first, so that a record is in the file by the
// time standard output tells it.
class TeePrinter final : public Printer {
 public:
  TeePrinter(std::unique_ptr<Printer> first, std::unique_ptr<Printer> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  bool WantsHitDetails() const override {
    return first_->WantsHitDetails() || second_->WantsHitDetails();
  }
  void Hit(const Text& path, const HitDetails* details, const HitMarks& marks) override {
    first_->Hit(path, details, marks);
    second_->Hit(path, details, marks);
  }
  void Cleared(const JsonPath& path) override {
    first_->Cleared(path);
    second_->Cleared(path);
  }
  void Skipped(const NotExamined& item, SkipReason reason) override {
    first_->Skipped(item, reason);
    second_->Skipped(item, reason);
  }
  void KnownGood(const Text& path, const std::string& sha256_hex) override {
    first_->KnownGood(path, sha256_hex);
    second_->KnownGood(path, sha256_hex);
  }
  void Summary(const RunSummary& summary) override {
    first_->Summary(summary);
    second_->Summary(summary);
  }

 private:
  const std::unique_ptr<Printer> first_;
  const std::unique_ptr<Printer> second_;
};

std::unique_ptr<Printer> MakeOutputPrinter(OutputFormat format, bool null_terminate,
                                           const Platform& platform, RecordOutput* out) {
  switch (format) {
    case OutputFormat::kJson:
      return std::make_unique<JsonPrinter>(platform, out);
    case OutputFormat::kExplain:
      return std::make_unique<ExplainPrinter>(null_terminate, out);
    case OutputFormat::kPlain:
      break;
  }
  return std::make_unique<PlainPrinter>(null_terminate, out);
}

}  // namespace

std::unique_ptr<Printer> MakePrinter(OutputFormat format, bool null_terminate,
                                     const Platform& platform, RecordOutput* out,
                                     RecordOutput* report) {
  std::unique_ptr<Printer> printer = MakeOutputPrinter(format, null_terminate, platform, out);
  if (report == nullptr) return printer;
  return std::make_unique<TeePrinter>(std::make_unique<JsonPrinter>(platform, report),
                                      std::move(printer));
}

}  // namespace quarnel
