/*
 * Reads and writes sha256sum-style known-good lists. ParseKnownGood walks the lines and turns each
 * leading hex digest into bytes through ReadDigest and HexValue. DigestHex and KnownGoodLine go
 * the other way, giving lowercase hex and a line that sha256sum can check.
 */
#include "engine/scan/known_good.h"

namespace quarnel {
namespace {

// Any character that is not a hex digit gives -1, which ReadDigest treats as a malformed line.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line's digest; false when the line starts with no 64 hex digits.
bool ReadDigest(std::string_view line, Sha256Digest* digest) {
  if (line.size() < 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int high = HexValue(line[2 * i]), low = HexValue(line[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

}  // namespace

bool ParseKnownGood(std::string_view bytes, KnownGoodSet* set, std::string* error) {
  size_t number = 0;
  return ForEachLine(bytes, LineEnd::kAnyNewline, [&](std::string_view line) {
    ++number;
    if (line.empty() || line.front() == '#') return true;
    // Only the marker is dropped; the escaped path is never decoded, since only the digest is
    // kept.
    if (line.front() == '\\') line.remove_prefix(1);  // an escaped path follows the digest
    Sha256Digest digest{};
    if (!ReadDigest(line, &digest)) {
      *error = "line " + std::to_string(number) + ": not a SHA-256 digest of 64 hex digits";
      return false;
    }
    const std::string_view rest = line.substr(64);
    // After the 64 digits comes the line's end, or a space and then a space or '*'; a 65th hex
    // digit fails here.
    if (!(rest.empty() ||
          (rest.size() >= 2 && rest[0] == ' ' && (rest[1] == ' ' || rest[1] == '*')))) {
      *error = "line " + std::to_string(number) +
               ": the digest must be followed by two spaces (or a space and '*') and a path";
      return false;
    }
    set->insert(digest);
    return true;
  });
}

std::string DigestHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string KnownGoodLine(std::string_view sha256_hex, std::string_view path) {
  // Escaping is all or nothing: a path without a backslash or line break is copied byte for byte,
  // with no leading backslash.
  const bool escape = path.find_first_of("\\\n\r") != std::string_view::npos;
  std::string line = escape ? "\\" : "";
  line += sha256_hex;
  line += "  ";
  for (char c : path) {
    if (escape && c == '\\') {
      line += "\\\\";
    } else if (escape && c == '\n') {
      line += "\\n";
    } else if (escape && c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

}  // namespace quarnel
