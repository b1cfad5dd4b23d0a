// Traps in hand-edited signature lists: lines that flag every file, lines silently joined into
// one, invisible spaces, duplicates and lines another one already covers. The lines are always
// used exactly as given; this only tells the user.
#ifndef QUARNEL_ENGINE_MATCH_SIGNATURE_CHECK_H_
#define QUARNEL_ENGINE_MATCH_SIGNATURE_CHECK_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/text.h"

namespace quarnel {

struct SignatureFinding {
  enum class Kind {
    kEmptyLine,             // found in every non-empty file
    kBreakInsideCharacter,  // a line break after an odd run of 0x80-0xFF bytes is no break
    kSurroundingSpace,      // a space or tab at the start or end
    kByteOrderMark,         // a UTF-8 byte-order mark at the start of the first line
    kDuplicate,             // the same as an earlier line
    kCoveredByPrefix,       // a shorter line is its prefix: it can never add a hit
    kZeroByte,              // a zero byte in a signature file ends its text there
    kEmptyPattern,          // a regular expression that matches the empty text: every file
  };
  Kind kind;
  size_t line = 0;        // 1-based, in the signature list (for kZeroByte: in the file)
  size_t other_line = 0;  // the earlier or covering line, 0 when none
};

// The findings for a signature list, in line order.
std::vector<SignatureFinding> CheckSignatureLines(const TextList& lines);

// A zero byte in the raw bytes of a signature file, which would end its text there. True and
// *finding set when there is one; *utf16 tells whether the file starts with a UTF-16 byte-order
// mark (its text is then almost all lost).
bool FindZeroByte(std::string_view file_bytes, SignatureFinding* finding, bool* utf16);

// "empty-line", "break-inside-character", ...: the finding's name in machine output.
std::string_view FindingName(SignatureFinding::Kind kind);

// One sentence for a person: "line 3: an empty line: every non-empty file is a hit".
std::string DescribeFinding(const SignatureFinding& finding);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_MATCH_SIGNATURE_CHECK_H_
