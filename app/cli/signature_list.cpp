#include "app/cli/signature_list.h"

#include <algorithm>
#include <iostream>

#include "app/cli/input_file.h"
#include "engine/base/shell_quote.h"
#include "engine/match/pattern_set.h"
#include "engine/match/signatures.h"

namespace quarnel {
namespace {

// Where the signature lines were to come from, for the message that none came.
std::string NoSignatureWhere(const Options& options) {
  std::string where;
  for (const std::string& file : options.signature_files) {
    if (!where.empty()) where += ", ";
    where += file == "-" ? std::string("standard input") : QuoteForDisplay(file);
  }
  if (!where.empty()) {
    where += options.signature_files.size() == 1 ? " holds" : " hold";
    where += " no signature line";
  }
  if (!options.extra_signatures.empty()) {
    where += where.empty() ? "every -e line is empty" : " and every -e line is empty";
  }
  if (!options.pattern_files.empty()) {
    where += where.empty() ? "" : ", and ";
    where += "the --regex-file lines are all comments or empty";
  }
  return where;
}

// One pattern a line; lines starting with '#' and empty lines are left out. A "\r" before the
// line's end belongs to the line break.
void AddPatternLines(std::string_view bytes, const std::string& file, SignatureList* list) {
  size_t number = 0;
  ForEachLine(bytes, LineEnd::kAnyNewline, [&](std::string_view line) {
    ++number;
    if (line.empty() || line.front() == '#') return true;
    list->patterns.emplace_back(line);
    list->pattern_sources.push_back((file == "-" ? std::string("standard input") : file) + ":" +
                                    std::to_string(number));
    return true;
  });
}

// Names the first pattern that cannot be compiled on its own, in list order, with the reason;
// false when each one alone can.
bool NameRefusedPattern(const SignatureList& list) {
  for (size_t i = 0; i < list.patterns.size(); ++i) {
    bool empty = false;
    const std::string why = list.patterns[i].find('\0') != std::string::npos
                                ? std::string("a zero byte: write it as \\x00")
                                : PatternSet::Check(list.patterns[i], list.ignore_case, &empty);
    if (why.empty()) continue;
    std::cerr << "quarnel-scan: " << QuoteForDisplay(list.pattern_sources[i])
              << ": pattern refused: " << QuoteForDisplay(list.patterns[i]) << ": " << why << "\n";
    return true;
  }
  return false;
}

// The whole set compiled as the scan searches it (every_offset: --thorough), and kept for the
// scan; false, told, when Vectorscan refuses it. Each pattern alone is compiled only then, to
// name the one refused.
bool CompilePatterns(bool every_offset, SignatureList* list) {
  if (list->patterns.empty()) return true;
  if (!PatternSet::Available()) {
    bool empty = false;
    std::cerr << "quarnel-scan: --regex and --regex-file cannot be used: "
              << PatternSet::Check(list->patterns.front(), false, &empty) << "\n";
    return false;
  }
  // Vectorscan would read such a pattern only up to its zero byte.
  const bool zero_byte =
      std::any_of(list->patterns.begin(), list->patterns.end(),
                  [](const Text& pattern) { return pattern.find('\0') != std::string::npos; });
  std::string why;
  if (!zero_byte) {
    list->compiled =
        PatternSet::Create(list->lines, list->patterns, list->ignore_case, &why, every_offset);
  }
  if (!list->compiled) {
    if (!NameRefusedPattern(*list)) {
      std::cerr << "quarnel-scan: the patterns cannot be used together: " << why << "\n";
    }
    return false;
  }
  const size_t first = list->lines.size();
  for (size_t i = 0; i < list->patterns.size(); ++i) {
    if (list->compiled->MatchesEmpty(static_cast<unsigned>(first + i))) {
      list->findings.push_back({SignatureFinding::Kind::kEmptyPattern, first + i + 1, 0});
    }
  }
  return true;
}

}  // namespace

bool LoadSignatureList(Platform& platform, const Options& options, SignatureList* list) {
  *list = SignatureList();
  list->ignore_case = options.ignore_case;
  if (options.defaults ||
      (options.signature_files.empty() && options.extra_signatures.empty() &&
       options.patterns.empty() && options.pattern_files.empty() && options.rule_sets.empty())) {
    list->lines = SplitText(kDefaultSignatureText, kLineBreak);
  }
  for (const std::string& file : options.signature_files) {
    ByteBuffer bytes;
    const Status read = ReadInputFile(platform, file, &bytes);
    if (!read.ok()) {
      std::cerr << "quarnel-scan: " << QuoteForDisplay(file)
                << ": cannot read the signature file: " << read.ToString() << "\n";
      return false;
    }
    SignatureFinding zero;
    bool utf16 = false;
    if (!list->zero_byte && FindZeroByte(bytes, &zero, &utf16)) {
      list->zero_byte = true;
      list->zero_byte_file = file;
      list->utf16 = utf16;
      list->findings.push_back(zero);
    }
    const TextList lines = SplitText(SignatureTextFromFile(bytes), kLineBreak);
    list->lines.insert(list->lines.end(), lines.begin(), lines.end());
  }
  list->lines.insert(list->lines.end(), options.extra_signatures.begin(),
                     options.extra_signatures.end());
  for (const std::string& file : options.pattern_files) {
    ByteBuffer bytes;
    const Status read = ReadInputFile(platform, file, &bytes);
    if (!read.ok()) {
      std::cerr << "quarnel-scan: " << QuoteForDisplay(file)
                << ": cannot read the pattern file: " << read.ToString() << "\n";
      return false;
    }
    AddPatternLines(bytes, file, list);
  }
  for (const std::string& pattern : options.patterns) {
    list->patterns.push_back(pattern);
    list->pattern_sources.push_back("--regex");
  }
  // Without one non-empty line a scan could only flag every file or none: neither is what was
  // asked for, and no hit would read as an all-clear. A zero byte that cut the text is told as
  // such instead.
  const bool some_signature = std::any_of(list->lines.begin(), list->lines.end(),
                                          [](const Text& line) { return !line.empty(); });
  if (!some_signature && !list->zero_byte && list->patterns.empty() &&
      (options.rule_sets.empty() || !options.signature_files.empty() ||
       !options.extra_signatures.empty() || !options.pattern_files.empty())) {
    std::cerr << "quarnel-scan: no signature: " << NoSignatureWhere(options) << "\n";
    return false;
  }
  for (const SignatureFinding& finding : CheckSignatureLines(list->lines)) {
    list->findings.push_back(finding);
  }
  return CompilePatterns(options.thorough, list);
}

std::string DescribeListFinding(const SignatureList& list, const SignatureFinding& finding) {
  std::string text = DescribeFinding(finding);
  if (finding.kind == SignatureFinding::Kind::kEmptyPattern && finding.line > list.lines.size() &&
      finding.line - list.lines.size() <= list.patterns.size()) {
    text += " (" + list.pattern_sources[finding.line - list.lines.size() - 1] + ")";
  }
  if (finding.kind == SignatureFinding::Kind::kZeroByte && list.utf16) {
    text += " (the file is UTF-16: it starts with a UTF-16 byte-order mark; save it as UTF-8)";
  }
  return text;
}

int ReportSignatureCheck(const SignatureList& list, RecordOutput* out) {
  for (const SignatureFinding& finding : list.findings) {
    out->Write(DescribeListFinding(list, finding) + "\n");
    out->EndRecord();
  }
  if (list.findings.empty()) {
    auto count = [](size_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    out->Write("no finding in " + count(list.lines.size(), "signature line", "signature lines") +
               (list.patterns.empty()
                    ? std::string()
                    : " and " + count(list.patterns.size(), "pattern", "patterns")) +
               "\n");
  }
  out->Flush();
  if (!out->ok()) return kExitError;
  return list.findings.empty() ? kExitNoHit : kExitHit;
}

}  // namespace quarnel
