#include "engine/match/signature_check.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// For each text that has a shorter one of the set as its prefix, the shortest such. Trying every
// prefix length of every line would cost the square of a long line; in sorted order the prefixes
// of a text come before it, and every text between a prefix and that text starts with the
// prefix too, so a stack of the texts that are each other's prefixes finds them all at once.
std::unordered_map<std::string_view, std::string_view> ShortestPrefixes(
    const std::unordered_map<std::string_view, size_t>& texts) {
  std::vector<std::string_view> sorted;
  sorted.reserve(texts.size());
  for (const auto& [text, line] : texts) {
    if (!text.empty()) sorted.push_back(text);
  }
  std::sort(sorted.begin(), sorted.end());
  std::unordered_map<std::string_view, std::string_view> shortest;
  // Each entry is a prefix of the one above it; a text is pushed and popped once, and each failed
  // test is paid for by the text it pops.
  std::vector<std::string_view> chain;
  for (const std::string_view text : sorted) {
    while (!chain.empty() && !text.starts_with(chain.back())) chain.pop_back();
    if (!chain.empty()) shortest.emplace(text, chain.front());
    chain.push_back(text);
  }
  return shortest;
}

}  // namespace

std::vector<SignatureFinding> CheckSignatureLines(const TextList& lines) {
  using Kind = SignatureFinding::Kind;
  std::vector<SignatureFinding> findings;
  // The first line of each distinct text, by its 1-based number.
  std::unordered_map<std::string_view, size_t> first;
  for (size_t i = 0; i < lines.size(); ++i) first.emplace(lines[i], i + 1);
  const std::unordered_map<std::string_view, std::string_view> shortest_prefix =
      ShortestPrefixes(first);

  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t number = i + 1;
    if (line.empty()) {
      findings.push_back({Kind::kEmptyLine, number, 0});
      continue;
    }
    // The split leaves a "\r\n" inside a line only where it does not begin a character.
    if (line.find(kLineBreak) != std::string_view::npos) {
      findings.push_back({Kind::kBreakInsideCharacter, number, 0});
    }
    if (i == 0 && line.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
      findings.push_back({Kind::kByteOrderMark, number, 0});
    }
    if (IsSpaceOrTab(line.front()) || IsSpaceOrTab(line.back())) {
      findings.push_back({Kind::kSurroundingSpace, number, 0});
    }
    const size_t earlier = first.at(line);
    if (earlier != number) {
      findings.push_back({Kind::kDuplicate, number, earlier});
      continue;
    }
    // A line found at a character start brings its prefix there too.
    const auto covering = shortest_prefix.find(line);
    if (covering != shortest_prefix.end()) {
      findings.push_back({Kind::kCoveredByPrefix, number, first.at(covering->second)});
    }
  }
  return findings;
}

bool FindZeroByte(std::string_view file_bytes, SignatureFinding* finding, bool* utf16) {
  const size_t zero = file_bytes.find('\0');
  if (zero == std::string_view::npos) return false;
  const std::string_view head = file_bytes.substr(0, 2);
  *utf16 = head == "\xFF\xFE" || head == "\xFE\xFF";
  const auto newlines = std::count(file_bytes.begin(), file_bytes.begin() + zero, '\n');
  *finding = {SignatureFinding::Kind::kZeroByte, static_cast<size_t>(newlines) + 1, 0};
  return true;
}

std::string_view FindingName(SignatureFinding::Kind kind) {
  using Kind = SignatureFinding::Kind;
  switch (kind) {
    case Kind::kEmptyLine:
      return "empty-line";
    case Kind::kBreakInsideCharacter:
      return "break-inside-character";
    case Kind::kSurroundingSpace:
      return "surrounding-space";
    case Kind::kByteOrderMark:
      return "byte-order-mark";
    case Kind::kDuplicate:
      return "duplicate";
    case Kind::kCoveredByPrefix:
      return "covered-by-prefix";
    case Kind::kZeroByte:
      return "zero-byte";
    case Kind::kEmptyPattern:
      return "empty-pattern";
  }
  return "unknown";
}

std::string DescribeFinding(const SignatureFinding& finding) {
  using Kind = SignatureFinding::Kind;
  std::string text = "line " + std::to_string(finding.line) + ": ";
  const std::string other = std::to_string(finding.other_line);
  switch (finding.kind) {
    case Kind::kEmptyLine:
      return text + "an empty line: every non-empty file is a hit";
    case Kind::kBreakInsideCharacter:
      return text +
             "holds a line break right after an odd run of bytes 0x80-0xFF, which makes "
             "it part of a two-byte character: two lines are searched as one";
    case Kind::kSurroundingSpace:
      return text + "begins or ends with a space or tab, which is searched for too";
    case Kind::kByteOrderMark:
      return text + "begins with a UTF-8 byte-order mark, which is searched for too";
    case Kind::kDuplicate:
      return text + "the same as line " + other;
    case Kind::kCoveredByPrefix:
      return text + "line " + other + " is its prefix: every file it flags is flagged already";
    case Kind::kZeroByte:
      return text + "a zero byte: the signature text would end there";
    case Kind::kEmptyPattern:
      return text + "a pattern that can match the empty text: every non-empty file is a hit";
  }
  return text;
}

}  // namespace quarnel
