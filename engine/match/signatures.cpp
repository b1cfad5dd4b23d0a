/*
 * Turns signature-file bytes into the box's "\r\n" form, joins lines so that a split gives them
 * back, and finds what decided a hit. FindDecidingLine marks character starts once, then either
 * lets the compiled set's Decide pick the lowest matching id or tries the literal lines in list
 * order.
 */
#include "engine/match/signatures.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/match/pattern_set.h"

namespace quarnel {

Text SignatureTextFromFile(std::string_view bytes) {
  const Text text = BytesToText(bytes);
  Text out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "\n" already after "\r" is kept as it is: "a\r\nb\nc" becomes "a\r\nb\r\nc".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

Text JoinSignatureLines(const TextList& lines) {
  Text text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.append(kLineBreak);
    text.append(lines[i]);
  }
  // {"a", ""} joins to "a\r\n" and then gets "a\r\n\r\n", so the empty last line survives the
  // split.
  if (!lines.empty() && lines.back().empty()) text.append(kLineBreak);
  return text;
}

bool FindDecidingLine(std::string_view file_text, const TextList& lines, HitDetails* details,
                      bool every_offset, const DecidingExtras& extras) {
  if (file_text.empty()) return false;  // not even the empty line is found there
  const Text folded = extras.ignore_case ? FoldCase(file_text) : Text();
  if (extras.ignore_case) file_text = folded;
  // Which bytes begin a character, walked once from the start; every line's candidates are then
  // checked against it, so that each line costs one fast search of the text.
  std::vector<bool> starts(file_text.size(), every_offset);
  // A high byte takes the byte after it into its character, so p skips both: "A\x81\x40B" marks
  // offsets 0, 1 and 3. With every_offset every entry is already true and the loop never runs.
  for (size_t p = 0; !every_offset && p < file_text.size(); p += IsHighByte(file_text[p]) ? 2 : 1) {
    starts[p] = true;
  }
  auto decide = [&](size_t index, const Text& signature, bool pattern, size_t at) {
    details->signature_index = index;
    details->signature = signature;
    details->pattern = pattern;
    details->offset = at;
    details->line =
        1 + static_cast<uint64_t>(std::count(file_text.begin(), file_text.begin() + at, '\n'));
    return true;
  };
  if (extras.compiled != nullptr && extras.patterns != nullptr) {
    unsigned id = 0;
    uint64_t start = 0;
    if (!extras.compiled->Decide(file_text, starts, &id, &start)) return false;
    const bool pattern = id >= lines.size();
    // An id beyond both lists names nothing in them, so there is no hit.
    if (pattern && id - lines.size() >= extras.patterns->size()) return false;
    return decide(id, pattern ? (*extras.patterns)[id - lines.size()] : lines[id], pattern,
                  static_cast<size_t>(std::min<uint64_t>(start, file_text.size())));
  }
  for (size_t index = 0; index < lines.size(); ++index) {
    // The line is folded like the text, so both compare in the same case.
    const Text line_folded = extras.ignore_case ? FoldCase(lines[index]) : Text();
    const std::string_view line = extras.ignore_case ? line_folded : lines[index];
    size_t at = std::string_view::npos;
    if (line.empty()) {
      at = 0;
    } else {
      // A candidate that is not a character start only moves the search on by one byte, so a later
      // counted occurrence is still found.
      for (size_t from = 0; (from = file_text.find(line, from)) != std::string_view::npos; ++from) {
        if (starts[from]) {
          at = from;
          break;
        }
      }
    }
    if (at == std::string_view::npos) continue;
    return decide(index, lines[index], false, at);
  }
  return false;
}

}  // namespace quarnel
