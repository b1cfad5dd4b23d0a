#include "engine/match/signatures.h"

#include <algorithm>
#include <vector>

namespace quarnel {

Text SignatureTextFromFile(std::string_view bytes) {
  const Text text = BytesToText(bytes);
  Text out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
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
  if (!lines.empty() && lines.back().empty()) text.append(kLineBreak);
  return text;
}

bool FindDecidingLine(std::string_view file_text, const TextList& lines, HitDetails* details,
                      bool every_offset) {
  if (file_text.empty()) return false;  // not even the empty line is found there
  // Which bytes begin a character, walked once from the start; every line's candidates are then
  // checked against it, so that each line costs one fast search of the text.
  std::vector<bool> starts(file_text.size(), every_offset);
  for (size_t p = 0; !every_offset && p < file_text.size(); p += IsHighByte(file_text[p]) ? 2 : 1) {
    starts[p] = true;
  }
  for (size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = lines[index];
    size_t at = std::string_view::npos;
    if (line.empty()) {
      at = 0;
    } else {
      for (size_t from = 0; (from = file_text.find(line, from)) != std::string_view::npos; ++from) {
        if (starts[from]) {
          at = from;
          break;
        }
      }
    }
    if (at == std::string_view::npos) continue;
    details->signature_index = index;
    details->signature = Text(line);
    details->offset = at;
    details->line =
        1 + static_cast<uint64_t>(std::count(file_text.begin(), file_text.begin() + at, '\n'));
    return true;
  }
  return false;
}

}  // namespace quarnel
