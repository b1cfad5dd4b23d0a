// Paths written where people and scripts read line by line (the results, the hit log, the plain
// output) must never read as two paths or reach a terminal as control codes.
#ifndef QUARNEL_ENGINE_SHELL_QUOTE_H_
#define QUARNEL_ENGINE_SHELL_QUOTE_H_

#include <string_view>

#include "engine/text.h"

namespace quarnel {

// True when path holds a byte below 0x20 or the byte 0x7F.
bool NeedsQuoting(std::string_view path);

// path itself when it needs no quoting; otherwise the form a shell reads back as path, as GNU ls
// shows such names: printable runs in single quotes, control bytes as $'\n', $'\r', $'\t',
// $'\033', and a single quote as \'. Bytes 0x80-0xFF stay as they are.
Text QuoteForDisplay(std::string_view path);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SHELL_QUOTE_H_
