/*
 * Decides whether a path holds terminal controls and, if it does, rewrites it in shell quoting.
 * NextUnit steps through the path one character at a time, reading UTF-8 characters whole unless
 * the encoding is an ANSI code page, and reports whether each one is a control. NeedsQuoting and
 * QuoteForDisplay both walk the path with it, and AppendEscaped writes the bytes of each control
 * unit.
 */
#include "engine/base/shell_quote.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quarnel {
namespace {

bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// The next character of path from i: its bytes, and whether it is a control.
struct Unit {
  size_t length;
  bool control;
};

// Bytes of the well-formed UTF-8 character at s[i], or 0 when none starts there.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Only the lead byte's length is chosen here, and IsValidUtf8 then checks that many bytes for
  // bad continuations, overlong forms and surrogates; a lead byte 0x80-0xBF gets 0 at once.
  const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (length == 0 || s.size() - i < length || !IsValidUtf8(s.substr(i, length))) return 0;
  return length;
}

Unit NextUnit(std::string_view path, size_t i, NameEncoding encoding) {
  const auto b = static_cast<unsigned char>(path[i]);
  if (b < 0x80 || encoding == NameEncoding::kAnsiCodePage) return {1, IsControl(path[i])};
  const size_t length = Utf8Length(path, i);
  if (length == 0) return {1, b <= 0x9F};  // a stray byte: a C1 control to an 8-bit terminal
  // U+0080-U+009F are C2 80-C2 9F.
  return {length, length == 2 && b == 0xC2 && static_cast<unsigned char>(path[i + 1]) <= 0x9F};
}

void AppendEscaped(char c, Text* out) {
  switch (c) {
    case '\a':
      *out += "\\a";
      return;
    case '\b':
      *out += "\\b";
      return;
    case '\t':
      *out += "\\t";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\v':
      *out += "\\v";
      return;
    case '\f':
      *out += "\\f";
      return;
    case '\r':
      *out += "\\r";
      return;
    default:
      break;
  }
  // Any other byte becomes a backslash and three octal digits: 0x1B gives \033, and the two bytes
  // of U+0085 give \302\205.
  const auto b = static_cast<unsigned char>(c);
  *out += '\\';
  *out += static_cast<char>('0' + (b >> 6));
  *out += static_cast<char>('0' + ((b >> 3) & 7));
  *out += static_cast<char>('0' + (b & 7));
}

}  // namespace

NameEncoding SystemNameEncoding() {
#ifdef _WIN32
  return ::GetACP() == CP_UTF8 ? NameEncoding::kUtf8 : NameEncoding::kAnsiCodePage;
#else
  return NameEncoding::kUtf8;
#endif
}

bool NeedsQuoting(std::string_view path, NameEncoding encoding) {
  for (size_t i = 0; i < path.size();) {
    const Unit unit = NextUnit(path, i, encoding);
    if (unit.control) return true;
    i += unit.length;
  }
  return false;
}

Text QuoteForDisplay(std::string_view path, NameEncoding encoding) {
  if (!NeedsQuoting(path, encoding)) return Text(path);
  Text out;
  size_t i = 0;
  while (i < path.size()) {
    Unit unit = NextUnit(path, i, encoding);
    if (unit.control) {
      out += "$'";
      // Consecutive control units share one $'...' group, and a two-byte control has both of its
      // bytes escaped.
      while (unit.control) {
        for (size_t end = i + unit.length; i < end; ++i) AppendEscaped(path[i], &out);
        if (i == path.size()) break;
        unit = NextUnit(path, i, encoding);
      }
      out += '\'';
    } else if (path[i] == '\'') {
      out += "\\'";
      ++i;
    } else {
      out += '\'';
      // The run stops before a control or a quote so that the outer loop opens the right kind of
      // group; "a\nb" comes out as 'a'$'\n''b'.
      while (!unit.control && path[i] != '\'') {
        out.append(path.substr(i, unit.length));
        i += unit.length;
        if (i == path.size()) break;
        unit = NextUnit(path, i, encoding);
      }
      out += '\'';
    }
  }
  return out;
}

}  // namespace quarnel
