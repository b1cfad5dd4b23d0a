#include "app/cli/json_printer.h"

#include <nlohmann/json.hpp>

#include "engine/platform/platform.h"

namespace quarnel {
namespace {

// Keys keep the order they are written in, so records read the same in every run.
using Json = nlohmann::ordered_json;

Json Bytes(std::string_view bytes) { return Json{{"bytes", Base64(bytes)}}; }

// A signature is matched byte for byte against file contents, whatever the code page.
Json SignatureText(std::string_view bytes) {
  return IsValidUtf8(bytes) ? Json{{"text", bytes}} : Bytes(bytes);
}

Json PathOf(const Platform& platform, std::string_view bytes) {
  std::string utf8;
  return platform.ToUtf8(bytes, &utf8) ? Json{{"text", std::move(utf8)}} : Bytes(bytes);
}

// The OS's words may come in the ANSI code page; the plain description serves where they have
// no UTF-8 form.
std::string ErrorText(const Platform& platform, const Status& why) {
  std::string utf8;
  if (platform.ToUtf8(why.ToString(), &utf8)) return utf8;
  return std::string(CodeDescription(why.code()));
}

// The operands that could not be scanned, each with its reason.
Json OperandErrors(const Platform& platform, const RunSummary& summary) {
  Json errors = Json::array();
  for (const auto& [path, why] : summary.operand_errors) {
    errors.push_back(Json{{"path", PathOf(platform, path)}, {"error", ErrorText(platform, why)}});
  }
  return errors;
}

// Per pattern, how many files and folders it left out.
Json Excluded(const RunSummary& summary) {
  auto by_pattern = [](const std::vector<std::string>& patterns,
                       const std::vector<uint64_t>& counts) {
    Json all = Json::object();
    for (size_t i = 0; i < patterns.size(); ++i) {
      all[patterns[i]] = i < counts.size() ? counts[i] : 0;
    }
    return all;
  };
  return Json{{"files", by_pattern(summary.exclude.files, summary.stats.excluded.files)},
              {"folders", by_pattern(summary.exclude.folders, summary.stats.excluded.folders)}};
}

}  // namespace

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(n >> shift) & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += rest == 2 ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool DecodeBase64(std::string_view text, std::string* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding only ends the text: "xx==" or "xxx=".
    const size_t pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return false;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int d = k >= 4 - pad ? 0 : digit(text[i + k]);
      if (d < 0) return false;
      n = n << 6 | static_cast<uint32_t>(d);
    }
    bytes->push_back(static_cast<char>(n >> 16));
    if (pad < 2) bytes->push_back(static_cast<char>(n >> 8 & 0xFF));
    if (pad < 1) bytes->push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

void JsonPrinter::Hit(const Text& path, const HitDetails* details, const HitMarks& marks) {
  Json record = {{"type", "hit"}, {"path", PathOf(platform_, path)}};
  if (details == nullptr) {
    record["signature"] = nullptr;
  } else {
    record["signature"] = {{"index", details->signature_index},
                           {"text", SignatureText(details->signature)}};
    if (details->pattern) record["signature"]["pattern"] = true;
    record["offset"] = details->offset;
    record["line"] = details->line;
    // Found by --thorough where the exact rules find nothing.
    if (details->only_thorough) record["only_thorough"] = true;
  }
  record["sha256"] = marks.sha256.empty() ? Json() : Json(marks.sha256);
  if (marks.baseline) record["baseline"] = BaselineStateName(*marks.baseline);
  Emit(record.dump());
}

void JsonPrinter::Cleared(const JsonPath& path) {
  const Json where = path.utf8 ? Json{{"text", path.bytes}} : Bytes(path.bytes);
  Emit(Json{{"type", "cleared"}, {"path", where}}.dump());
}

void JsonPrinter::KnownGood(const Text& path, const std::string& sha256_hex) {
  Emit(Json{{"type", "known-good"}, {"path", PathOf(platform_, path)}, {"sha256", sha256_hex}}
           .dump());
}

void JsonPrinter::Skipped(const NotExamined& item, SkipReason reason) {
  const Json record = {{"type", "skipped"},
                       {"path", PathOf(platform_, item.path)},
                       {"reason", SkipReasonName(reason)},
                       {"error", ErrorText(platform_, item.why)}};
  Emit(record.dump());
}

void JsonPrinter::Summary(const RunSummary& summary) {
  Json skipped = Json::object();
  for (size_t i = 0; i < kSkipReasonCount; ++i) {
    skipped[std::string(SkipReasonName(static_cast<SkipReason>(i)))] = summary.skipped[i];
  }
  Json findings = Json::array();
  for (const SignatureFinding& finding : summary.findings) {
    findings.push_back(
        Json{{"finding", FindingName(finding.kind)},
             {"line", finding.line},
             {"other_line", finding.other_line == 0 ? Json() : Json(finding.other_line)},
             {"message", DescribeFinding(finding)}});
  }
  Json record = {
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
      {"log", summary.log_path.empty() ? Json() : PathOf(platform_, summary.log_path)},
      {"no_log_reason", summary.no_log_reason.empty() ? Json() : Json(summary.no_log_reason)},
      {"log_records_not_written", summary.stats.log_failures},
      {"log_error",
       summary.log_error.ok() ? Json() : Json(ErrorText(platform_, summary.log_error))},
      {"known_good_not_saved", summary.known_good_not_saved},
      {"operand_errors", OperandErrors(platform_, summary)},
      {"signature_hits", summary.signature_hits},
      {"signature_findings", std::move(findings)},
  };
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
  out_.Write(line);
  out_.Write("\n");
  out_.EndRecord();
}

}  // namespace quarnel
