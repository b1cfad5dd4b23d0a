// The signature list: the default text, reading a signature file into the box's form, and what
// decided a hit, by the plain rules.
#ifndef QUARNEL_ENGINE_MATCH_SIGNATURES_H_
#define QUARNEL_ENGINE_MATCH_SIGNATURES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/text.h"

namespace quarnel {

class PatternSet;

// The signature box's initial text: eight signatures, "\r\n" between them, none after the last.
inline constexpr std::string_view kDefaultSignatureText =
    "W0BldmFsKGJhc2U2NF9kZWNvZGUoJF9QT1NUW3owXSkpO10=\r\n"
    "axsxsxexrxt\r\n"
    "shellname\r\n"
    "'xxdd'\r\n"
    "explode(\"x\"\r\n"
    "@extract\r\n"
    "xbshell\r\n"
    "eval(";

// The bytes of a signature file as the box would hold them: cut at the first zero byte (the box
// cannot hold one), and every "\n" without "\r" before it made "\r\n".
Text SignatureTextFromFile(std::string_view bytes);

// Joins lines as the box would hold them, so that SplitText(result, kLineBreak) gives exactly
// these lines back (a last empty line gets a line break of its own to survive the split).
Text JoinSignatureLines(const TextList& lines);

// What decided a hit: the first line of the signature list, in list order, that the file text
// holds, and where.
struct HitDetails {
  size_t signature_index = 0;  // 0-based, in the list: the literal lines, then the patterns
  Text signature;
  // Byte offset of the line's first occurrence at a character start (0 for the empty line).
  uint64_t offset = 0;
  // 1 + the number of "\n" bytes before offset.
  uint64_t line = 1;
  // The thorough search found it where the exact rules find no line at all.
  bool only_thorough = false;
  // The signature is a regular expression; offset is where its earliest counted match starts.
  bool pattern = false;
  // A hit by a rule (engine/detect): its id, the decoders that gave the text it matched in (empty:
  // the file itself), and that matched text, cut short. signature_index is then kNoSignature and
  // signature empty; offset is where the match starts in the file (in a layer: where its
  // outermost decoder call starts) and line its line.
  std::string rule = {};
  std::string layer = {};
  std::string text = {};
  static constexpr size_t kNoSignature = static_cast<size_t>(-1);
};

// The details of the plain decision for a file text (the bytes before its first zero byte) and
// the lines of a signature list. False when no line is found (no hit). With every_offset, the
// thorough search's: file_text is then the whole file, zero bytes included, and a line counts at
// any byte offset.
//
// The same for a list with -i or patterns: patterns follow the lines in the list, and compiled
// is their set (SignatureMatcher::pattern_set(), ids in list order). Without compiled only the
// lines are searched.
struct DecidingExtras {
  bool ignore_case = false;
  const TextList* patterns = nullptr;
  const PatternSet* compiled = nullptr;
};
bool FindDecidingLine(std::string_view file_text, const TextList& lines, HitDetails* details,
                      bool every_offset = false, const DecidingExtras& extras = {});

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_MATCH_SIGNATURES_H_
