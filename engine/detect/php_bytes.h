// Bytes as PHP's lexer sorts them, for the view and for the layers read out of it.
#ifndef QUARNEL_ENGINE_DETECT_PHP_BYTES_H_
#define QUARNEL_ENGINE_DETECT_PHP_BYTES_H_

namespace quarnel {

// A name (of a function, class, constant or variable) is [A-Za-z_\x80-\xff][A-Za-z0-9_\x80-\xff]*.
constexpr bool IsPhpNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
constexpr bool IsPhpNameByte(char c) { return IsPhpNameStart(c) || (c >= '0' && c <= '9'); }

// 0-15 for a hexadecimal digit, -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_PHP_BYTES_H_
