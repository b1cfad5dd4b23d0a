/*
 * Implements the text helpers: byte-wise length, comparison, joining and case folding, plus a
 * character-aware search and split. FindInText and SplitText advance with NextCharacterStart, so a
 * match is tried only where a character begins. IsCharacterStart answers the same question for any
 * one position by counting high bytes backwards.
 */
#include "engine/base/text.h"

#include <cstring>

namespace quarnel {
namespace {

// Steps from one character start to the next.
size_t NextCharacterStart(std::string_view t, size_t pos) {
  // Assumes pos is a character start; a high byte in the last position steps one past the end,
  // which the callers' pos < n conditions stop at.
  return pos + (IsHighByte(t[pos]) ? 2 : 1);
}

}  // namespace

int64_t TextLength(std::string_view t) {
  const size_t zero = t.find('\0');
  return static_cast<int64_t>(zero == std::string_view::npos ? t.size() : zero);
}

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Text ConcatText(std::initializer_list<std::string_view> parts) {
  size_t total = 0;
  for (auto p : parts) total += p.size();
  Text out;
  out.reserve(total);
  for (auto p : parts) out.append(p);
  return out;
}

int64_t FindInText(std::string_view haystack, std::string_view needle) {
  const size_t n = haystack.size();
  const size_t m = needle.size();
  if (m == 0) return n > 0 ? 1 : -1;
  size_t pos = 0;
  // The n - pos >= m test keeps memcmp inside the haystack. Searching "bc" in "a\x81bc" tries
  // positions 0, 1 and 3 and gives -1, because the b is the second byte of \x81b.
  while (pos < n && n - pos >= m) {
    // The first byte is compared alone: a call per position costs most where calls are watched.
    if (haystack[pos] == needle[0] && std::memcmp(haystack.data() + pos, needle.data(), m) == 0) {
      return static_cast<int64_t>(pos) + 1;
    }
    pos = NextCharacterStart(haystack, pos);
  }
  return -1;
}

TextList SplitText(std::string_view text, std::string_view separator) {
  TextList pieces;
  const size_t n = text.size();
  const size_t s = separator.size();
  if (n == 0) return pieces;
  // An empty separator cannot split anything, so the whole text is one piece.
  if (s == 0) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t piece_start = 0;
  size_t pos = 0;
  while (pos < n && n - pos >= s) {
    if (std::memcmp(text.data() + pos, separator.data(), s) == 0) {
      pieces.emplace_back(text.substr(piece_start, pos - piece_start));
      // After a match the scan resumes just past the separator, so occurrences never overlap;
      // "a,,b" split at "," gives "a", "" and "b".
      pos += s;
      piece_start = pos;
    } else {
      pos = NextCharacterStart(text, pos);
    }
  }
  if (piece_start < n) pieces.emplace_back(text.substr(piece_start));
  return pieces;
}

Text BytesToText(std::string_view bytes) {
  return Text(bytes.substr(0, static_cast<size_t>(TextLength(bytes))));
}

ByteBuffer TextToBytes(std::string_view t) { return ByteBuffer(t); }

bool IsCharacterStart(std::string_view data, size_t pos) {
  size_t run = 0;
  while (run < pos && IsHighByte(data[pos - 1 - run])) ++run;
  return run % 2 == 0;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length and the range of the second byte (Unicode's table 3-7);
    // every later byte is 0x80-0xBF.
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;   // shorter forms are overlong
      if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;   // overlong
      if (b == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // The length check comes before the second byte is read, so a cut sequence at the end fails
    // instead of reading past it.
    if (bytes.size() - i < length) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

Text FoldCase(std::string_view bytes) {
  Text out(bytes);
  for (char& c : out) c = FoldCase(c);
  return out;
}

}  // namespace quarnel
