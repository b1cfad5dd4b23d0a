/*
 * Builds each --json record as an ordered JSON object and writes it as one line through Emit,
 * which ends the record on the output. Paths go through the platform's UTF-8 conversion and
 * signatures through a UTF-8 check, each falling back to base64 of the raw bytes. OS error text
 * falls back to the status code's plain description. Hit, Cleared, KnownGood and Skipped each emit
 * one record. Summary folds the run's counts, exclusions, findings, rule hits and baseline counts
 * into a final record.
 */
#include "app/cli/json_printer.h"

#include <nlohmann/json.hpp>

#include "app/cli/base64.h"

#include "engine/platform/platform.h"

namespace quarnel {
namespace {

// Keys keep the order they are written in, so records read the same in every run.
using OrderedJson = nlohmann::ordered_json;

OrderedJson Bytes(std::string_view bytes) { return OrderedJson{{"bytes", Base64(bytes)}}; }

// A signature is matched byte for byte against file contents, whatever the code page.
OrderedJson SignatureText(std::string_view bytes) {
  // Bytes that are not valid UTF-8 cannot stand in a JSON string as they are, so they go as
  // base64.
  return IsValidUtf8(bytes) ? OrderedJson{{"text", bytes}} : Bytes(bytes);
}

OrderedJson PathOf(const Platform& platform, std::string_view bytes) {
  std::string utf8;
  // A path the platform cannot convert is written as base64 of its exact bytes, so the record
  // still names the file.
  return platform.ToUtf8(bytes, &utf8) ? OrderedJson{{"text", std::move(utf8)}} : Bytes(bytes);
}

// The OS's words may come in the ANSI code page; the plain description serves where they have
// no UTF-8 form.
std::string ErrorText(const Platform& platform, const Status& why) {
  std::string utf8;
  if (platform.ToUtf8(why.ToString(), &utf8)) return utf8;
  return std::string(CodeDescription(why.code()));
}

// The operands that could not be scanned, each with its reason.
OrderedJson OperandErrors(const Platform& platform, const RunSummary& summary) {
  OrderedJson errors = OrderedJson::array();
  for (const auto& [path, why] : summary.operand_errors) {
    errors.push_back(
        OrderedJson{{"path", PathOf(platform, path)}, {"error", ErrorText(platform, why)}});
  }
  return errors;
}

// Per pattern, how many files and folders it left out.
OrderedJson Excluded(const RunSummary& summary) {
  auto by_pattern = [](const std::vector<std::string>& patterns,
                       const std::vector<uint64_t>& counts) {
    OrderedJson all = OrderedJson::object();
    for (size_t i = 0; i < patterns.size(); ++i) {
      // A pattern past the end of counts is written as 0: with three patterns and two counts, the
      // third gets 0 rather than a read past the vector.
      all[patterns[i]] = i < counts.size() ? counts[i] : 0;
    }
    return all;
  };
  return OrderedJson{
      {"files", by_pattern(summary.exclude.files, summary.stats.excluded.files)},
      {"folders", by_pattern(summary.exclude.folders, summary.stats.excluded.folders)}};
}

}  // namespace

void JsonPrinter::Hit(const Text& path, const HitDetails* details, const HitMarks& marks) {
  OrderedJson record = {{"type", "hit"}, {"path", PathOf(platform_, path)}};
  // Without details only path, sha256 and any baseline state are written: offset and line are left
  // out.
  if (details == nullptr) {
    record["signature"] = nullptr;
  } else {
    // A rule's hit has no signature: "rule" tells it, after the rest.
    if (details->rule.empty()) {
      record["signature"] = {{"index", details->signature_index},
                             {"text", SignatureText(details->signature)}};
      if (details->pattern) record["signature"]["pattern"] = true;
    } else {
      record["signature"] = nullptr;
    }
    // These are written for a rule's hit too, so both kinds of hit carry where the match lies.
    record["offset"] = details->offset;
    record["line"] = details->line;
    // Found by --thorough where the exact rules find nothing.
    if (details->only_thorough) record["only_thorough"] = true;
  }
  // An empty digest is one that could not be had, and it is written as null.
  record["sha256"] = marks.sha256.empty() ? OrderedJson() : OrderedJson(marks.sha256);
  if (marks.baseline) record["baseline"] = BaselineStateName(*marks.baseline);
  if (details != nullptr && !details->rule.empty()) {
    record["rule"] = details->rule;
    record["layer"] = details->layer.empty() ? OrderedJson() : OrderedJson(details->layer);
    record["text"] = SignatureText(details->text);
  }
  Emit(record.dump());
}

void JsonPrinter::Cleared(const JsonPath& path) {
  // The cleared path already says whether its bytes are UTF-8, so no conversion is tried.
  const OrderedJson where = path.utf8 ? OrderedJson{{"text", path.bytes}} : Bytes(path.bytes);
  Emit(OrderedJson{{"type", "cleared"}, {"path", where}}.dump());
}

void JsonPrinter::KnownGood(const Text& path, const std::string& sha256_hex) {
  Emit(
      OrderedJson{{"type", "known-good"}, {"path", PathOf(platform_, path)}, {"sha256", sha256_hex}}
          .dump());
}

void JsonPrinter::Skipped(const NotExamined& item, SkipReason reason) {
  const OrderedJson record = {{"type", "skipped"},
                              {"path", PathOf(platform_, item.path)},
                              {"reason", SkipReasonName(reason)},
                              {"error", ErrorText(platform_, item.why)}};
  Emit(record.dump());
}

void JsonPrinter::Summary(const RunSummary& summary) {
  OrderedJson skipped = OrderedJson::object();
  // Every reason gets a key, zeros included, in the enum's order, by casting each index below
  // kSkipReasonCount back to a SkipReason.
  for (size_t i = 0; i < kSkipReasonCount; ++i) {
    skipped[std::string(SkipReasonName(static_cast<SkipReason>(i)))] = summary.skipped[i];
  }
  OrderedJson findings = OrderedJson::array();
  for (const SignatureFinding& finding : summary.findings) {
    findings.push_back(OrderedJson{
        {"finding", FindingName(finding.kind)},
        {"line", finding.line},
        {"other_line", finding.other_line == 0 ? OrderedJson() : OrderedJson(finding.other_line)},
        {"message", DescribeFinding(finding)}});
  }
  OrderedJson record = {
      {"type", "summary"},
      {"folders_listed", summary.stats.folders_listed},
      {"files_listed", summary.stats.files_listed},
      {"files_examined", summary.stats.files_examined},
      {"bytes_examined", summary.stats.bytes_examined},
      {"hits", summary.stats.hits},
      {"only_thorough_hits", summary.stats.only_thorough_hits},
      {"known_good", summary.stats.known_good},
      {"skipped", std::move(skipped)},
      {"excluded", Excluded(summary)},
      {"elapsed_seconds", summary.elapsed_seconds},
      {"log", summary.log_path.empty() ? OrderedJson() : PathOf(platform_, summary.log_path)},
      {"no_log_reason",
       summary.no_log_reason.empty() ? OrderedJson() : OrderedJson(summary.no_log_reason)},
      {"log_records_not_written", summary.stats.log_failures},
      {"log_error", summary.log_error.ok() ? OrderedJson()
                                           : OrderedJson(ErrorText(platform_, summary.log_error))},
      {"known_good_not_saved", summary.known_good_not_saved},
      {"operand_errors", OperandErrors(platform_, summary)},
      {"signature_hits", summary.signature_hits},
      {"signature_findings", std::move(findings)},
  };
  // The key is left out when no rules were tallied.
  if (!summary.rule_hits.empty()) {
    OrderedJson rules = OrderedJson::object();
    for (const RuleHits& rule : summary.rule_hits) rules[rule.rule] = rule.hits;
    record["rule_hits"] = std::move(rules);
  }
  // With no baseline this key is absent.
  if (summary.baseline) {
    const BaselineCounts& b = *summary.baseline;
    record["baseline"] = {{"new", b.new_hits},
                          {"changed", b.changed},
                          {"unchanged", b.unchanged},
                          {"cleared", b.cleared}};
  }
  Emit(record.dump());
}

void JsonPrinter::Emit(const std::string& line) {
  // The newline goes out before EndRecord, so each record reaches the output as one whole line.
  out_.Write(line);
  out_.Write("\n");
  out_.EndRecord();
}

}  // namespace quarnel
