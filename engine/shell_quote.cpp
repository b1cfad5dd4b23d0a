#include "engine/shell_quote.h"

namespace quarnel {
namespace {

bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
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
  const auto b = static_cast<unsigned char>(c);
  *out += '\\';
  *out += static_cast<char>('0' + (b >> 6));
  *out += static_cast<char>('0' + ((b >> 3) & 7));
  *out += static_cast<char>('0' + (b & 7));
}

}  // namespace

bool NeedsQuoting(std::string_view path) {
  for (char c : path) {
    if (IsControl(c)) return true;
  }
  return false;
}

Text QuoteForDisplay(std::string_view path) {
  if (!NeedsQuoting(path)) return Text(path);
  Text out;
  size_t i = 0;
  while (i < path.size()) {
    if (IsControl(path[i])) {
      out += "$'";
      for (; i < path.size() && IsControl(path[i]); ++i) AppendEscaped(path[i], &out);
      out += '\'';
    } else if (path[i] == '\'') {
      out += "\\'";
      ++i;
    } else {
      out += '\'';
      for (; i < path.size() && !IsControl(path[i]) && path[i] != '\''; ++i) out += path[i];
      out += '\'';
    }
  }
  return out;
}

}  // namespace quarnel
