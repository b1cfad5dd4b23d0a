#include "engine/detect/view_rewrites.h"

#include <limits>

#include "engine/base/text.h"

namespace quarnel {
namespace {

bool IsQuote(char c) { return c == '\'' || c == '"'; }
bool IsPhpSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr size_t kUnsure = std::numeric_limits<size_t>::max() - 1;

// The byte before at that is neither white space, ")" nor in a block comment; npos at the text's
// start, kUnsure where a line comment may lie in between (a line with "//" or "#" on it).
size_t SkipBack(std::string_view s, size_t at) {
  while (at > 0) {
    const char c = s[at - 1];
    if (c == '\n') {
      const size_t previous = at >= 2 ? s.rfind('\n', at - 2) : std::string_view::npos;
      const size_t begin = previous == std::string_view::npos ? 0 : previous + 1;
      const std::string_view line = s.substr(begin, at - 1 - begin);
      if (line.find("//") != std::string_view::npos || line.find('#') != std::string_view::npos) {
        return kUnsure;
      }
    }
    if (IsPhpSpace(c) || c == ')') {
      --at;
    } else if (c == '/' && at >= 2 && s[at - 2] == '*') {
      const size_t open = at >= 3 ? s.rfind("/*", at - 3) : std::string_view::npos;
      if (open == std::string_view::npos) return kUnsure;
      at = open;
    } else {
      return at - 1;
    }
  }
  return std::string_view::npos;
}

// The first byte from at on that is neither white space, "(" nor in a comment; s.size() at the
// end.
size_t SkipForward(std::string_view s, size_t at) {
  while (at < s.size()) {
    const char c = s[at];
    if (IsPhpSpace(c) || c == '(') {
      ++at;
    } else if (s.substr(at, 2) == "/*") {
      const size_t close = s.find("*/", at + 2);
      at = close == std::string_view::npos ? s.size() : close + 2;
    } else if (s.substr(at, 2) == "//" || c == '#') {
      const size_t end = s.find('\n', at);
      at = end == std::string_view::npos ? s.size() : end + 1;
    } else {
      return at;
    }
  }
  return at;
}

// Whether the name that ends at s[end] stands first on its line: a heredoc's end marker, perhaps.
bool StartsItsLine(std::string_view s, size_t end) {
  size_t at = end + 1;
  while (at > 0 && IsAsciiWordByte(s[at - 1])) --at;
  while (at > 0 && (s[at - 1] == ' ' || s[at - 1] == '\t')) --at;
  return at == 0 || s[at - 1] == '\n';
}

}  // namespace

// Each "." in turn, with what stands before and after it; where that cannot be told cheaply (a
// line comment before it, a heredoc), a join is taken.
bool JoinsAWord(std::string_view s) {
  const bool heredocs = s.find("<<<") != std::string_view::npos;
  for (size_t dot = s.find('.'); dot != std::string_view::npos; dot = s.find('.', dot + 1)) {
    const size_t quote = SkipBack(s, dot);
    if (quote == kUnsure) return true;
    if (quote == std::string_view::npos) continue;
    if (heredocs && IsAsciiWordByte(s[quote]) && StartsItsLine(s, quote)) return true;
    if (quote == 0 || !IsQuote(s[quote]) || !IsAsciiWordByte(s[quote - 1])) continue;
    for (size_t at = dot;;) {
      size_t open = SkipForward(s, at + 1);
      if (open < s.size() && (s[open] == 'b' || s[open] == 'B')) ++open;
      if (s.substr(open, 3) == "<<<") return true;
      if (open + 1 >= s.size() || !IsQuote(s[open])) break;
      if (IsAsciiWordByte(s[open + 1])) return true;
      if (s[open + 1] != s[open]) break;  // a string that starts with no word byte
      at = SkipForward(s, open + 2);      // an empty string: joined on, perhaps
      if (at >= s.size() || s[at] != '.') break;
    }
  }
  return false;
}

std::string RawWordExpression(const RequiredWord& word) {
  // After a string escape ("\n", "\x28"), whose last byte is a word byte, the view may have a
  // word start where the file's bytes have none.
  static constexpr char kWordStart[] =
      R"((?:\b|\\(?:[a-z]|x[0-9a-f]{1,2}|[0-7]{1,3}|u\{[0-9a-f]+\})))";
  return (word.starts_word ? kWordStart : "") + word.word + (word.ends_word ? "\\b" : "");
}

}  // namespace quarnel
