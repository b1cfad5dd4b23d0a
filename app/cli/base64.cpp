/*
 * Encodes bytes as padded standard base64 and decodes such text back to bytes. The encoder packs
 * each three bytes into a 24-bit number and writes it as four 6-bit digits. The decoder reverses
 * this one group of four characters at a time. The two functions share no state.
 */
#include "app/cli/base64.h"

#include <cstdint>

namespace quarnel {

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four characters: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte goes through unsigned char first, so a byte above 0x7F cannot sign-extend into the
    // bits of its neighbours.
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(n >> shift) & 63];
  }
  // rest is 0, 1 or 2. One leftover byte gives two digits and "==", two give three digits and "=".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += rest == 2 ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool DecodeBase64(std::string_view text, std::string* bytes) {
  bytes->clear();
  // Text whose length is not a whole number of groups is refused; empty text decodes to no bytes
  // and true.
  if (text.size() % 4 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding only ends the text: "xx==" or "xxx=".
    const size_t pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    // A single '=' in the third place ("xx=y") is refused; an '=' anywhere outside the last group
    // reaches digit() and fails there.
    if (pad == 1 && text[i + 2] == '=') return false;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded places count as zero digits, so a padded group shifts like a full one.
      const int d = k >= 4 - pad ? 0 : digit(text[i + k]);
      if (d < 0) return false;
      n = n << 6 | static_cast<uint32_t>(d);
    }
    bytes->push_back(static_cast<char>(n >> 16));
    // Two '=' keep one byte, one '=' keeps two, none keeps three.
    if (pad < 2) bytes->push_back(static_cast<char>(n >> 8 & 0xFF));
    if (pad < 1) bytes->push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

}  // namespace quarnel
