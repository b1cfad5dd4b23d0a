#include "engine/signatures.h"

#include "engine/enumerator.h"
#include "engine/file_ops.h"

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

bool PlainHasSignature(std::string_view file_bytes, std::string_view signature_text) {
  const Text file_text = BytesToText(file_bytes);
  for (const Text& line : SplitText(signature_text, kLineBreak)) {
    if (FindInText(file_text, line) != -1) return true;
  }
  return false;
}

TextList PlainScan(Platform& platform, const Text& folder, std::string_view signature_text) {
  TextList files;
  EnumerateFiles(platform, folder, "*.*", &files);
  TextList hits;
  for (const Text& path : files) {
    if (PlainHasSignature(ReadWholeFile(platform, path), signature_text)) hits.push_back(path);
  }
  return hits;
}

}  // namespace quarnel
