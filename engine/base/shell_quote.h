// Paths written where people and scripts read line by line (the results, the hit log, the plain
// output, messages) must never read as two paths or reach a terminal as control codes.
#ifndef QUARNEL_ENGINE_BASE_SHELL_QUOTE_H_
#define QUARNEL_ENGINE_BASE_SHELL_QUOTE_H_

#include <string_view>

#include "engine/base/text.h"

namespace quarnel {

// How a terminal reads the bytes 0x80-0xFF of a name. As UTF-8 (POSIX systems, and Windows set
// to the UTF-8 code page) U+0080-U+009F are controls: U+0085 breaks the line, U+009B begins an
// escape, and a lone byte 0x80-0x9F does the same on a terminal that takes 8-bit controls. An
// ANSI code page has no such controls: GBK's bytes 0x81-0xFE begin two-byte characters and the
// Western pages show 0x80-0x9F as marks, so quoting them would only break the name.
enum class NameEncoding { kUtf8, kAnsiCodePage };

// This system's: kAnsiCodePage on Windows unless its code page is UTF-8.
NameEncoding SystemNameEncoding();

// True when path holds a control: a byte below 0x20, the byte 0x7F, and as UTF-8 a character
// U+0080-U+009F or a byte 0x80-0x9F that is no part of a well-formed character.
bool NeedsQuoting(std::string_view path, NameEncoding encoding = SystemNameEncoding());

// path itself when it needs no quoting; otherwise the form a shell reads back as path, as GNU ls
// shows such names: printable runs in single quotes, controls as $'\n', $'\r', $'\t', $'\033',
// $'\302\205', and a single quote as \'. Every other byte 0x80-0xFF stays as it is.
Text QuoteForDisplay(std::string_view path, NameEncoding encoding = SystemNameEncoding());

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_BASE_SHELL_QUOTE_H_
