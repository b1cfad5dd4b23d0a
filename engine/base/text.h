// Text and byte operations of the scan engine.
//
// A Text is a run of bytes in the system's ANSI code page that never holds a zero byte; an
// absent text and the empty text are the same value. A ByteBuffer may hold zero bytes. Both are
// plain std::string values: the distinct names say which rule a value follows.
//
// FindInText and SplitText walk a text by characters: a byte 0x80-0xFF takes the byte after it
// along as the second byte of a two-byte character, whatever that byte is. Everything else here
// works on bytes. These are the plain reference versions; faster matchers are checked against them.
//
// All functions are pure and may be called from any thread.
#ifndef QUARNEL_ENGINE_BASE_TEXT_H_
#define QUARNEL_ENGINE_BASE_TEXT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

using Text = std::string;
using ByteBuffer = std::string;
using TextList = std::vector<Text>;

// The line break of the signature text; also the start of every hit line and log record.
inline constexpr std::string_view kLineBreak = "\r\n";

// Bytes before the first zero byte.
int64_t TextLength(std::string_view t);

// -1, 0 or 1: byte-wise comparison with unsigned bytes; a proper prefix is the smaller.
int CompareText(std::string_view a, std::string_view b);

Text ConcatText(std::initializer_list<std::string_view> parts);

// 1-based byte position of the first occurrence of needle in haystack that begins at a character
// start, or -1. The empty needle is found at 1 in every non-empty haystack and nowhere in the
// empty one.
int64_t FindInText(std::string_view haystack, std::string_view needle);

// The pieces of text between occurrences of separator found at character starts, left to right,
// without overlap. Empty text gives no piece; a separator at the very end gives no empty last
// piece.
TextList SplitText(std::string_view text, std::string_view separator);

// The bytes before the first zero byte.
Text BytesToText(std::string_view bytes);
ByteBuffer TextToBytes(std::string_view t);

// How the lines of a list end, for ForEachLine.
enum class LineEnd {
  kNewline,     // "\n"; a "\r" before it stays in the line
  kAnyNewline,  // "\n" or "\r\n": a "\r" before the "\n" belongs to the line break
  kZero,        // a zero byte, as find -print0 ends names
};

// Calls each(line) for every line of bytes in order, empty lines included, so that callers can
// number them; each returns false to stop. A line break at the very end starts no empty last line,
// and empty bytes hold none. Bytes, not characters: a "\n" after a byte 0x80-0xFF ends a line.
// Returns false when each stopped the walk.
template <typename Each>
bool ForEachLine(std::string_view bytes, LineEnd end, Each each) {
  const char stop = end == LineEnd::kZero ? '\0' : '\n';
  while (!bytes.empty()) {
    const size_t at = bytes.find(stop);
    std::string_view line = bytes.substr(0, at);
    bytes.remove_prefix(at == std::string_view::npos ? bytes.size() : at + 1);
    if (end == LineEnd::kAnyNewline && line.ends_with('\r')) line.remove_suffix(1);
    if (!each(line)) return false;
  }
  return true;
}

// True when bytes are well-formed UTF-8 as Unicode defines it: no overlong form, no surrogate,
// nothing above U+10FFFF, no cut sequence.
bool IsValidUtf8(std::string_view bytes);

// True for the bytes of a word as regular expressions' "\w" and "\b" see them: a-z, A-Z, 0-9 and
// "_".
inline bool IsAsciiWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True for a byte that begins a two-byte character (0x80-0xFF): it takes the byte after it along.
// The one home of that rule: searches, splits and character starts all ask here.
inline bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The caseless search's view of a byte: an ASCII capital letter becomes its small letter; every
// other byte, 0x80-0xFF included, stays as it is, so characters begin where they began.
inline char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
Text FoldCase(std::string_view bytes);

// True when position pos of data begins a character, judged from the bytes before it alone: the
// run of bytes 0x80-0xFF directly before pos has even length.
bool IsCharacterStart(std::string_view data, size_t pos);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_BASE_TEXT_H_
