/*
 * Converts between byte counts and text with a binary K, M or G suffix: ParseSize strips one
 * suffix and shifts the number left, and SizeText divides by 1024 while the division stays exact.
 */
#include "engine/base/byte_size.h"

#include <charconv>

namespace quarnel {
namespace {

constexpr char kSuffixes[] = "KMG";

}  // namespace

bool ParseSize(std::string_view text, uint64_t* bytes) {
  int shift = 0;
  if (!text.empty()) {
    const char last = text.back();
    for (int i = 0; kSuffixes[i] != '\0'; ++i) {
      if (last == kSuffixes[i] || last == kSuffixes[i] - 'A' + 'a') {
        // Suffix index i gives a shift of 10 * (i + 1), so K is 10, M is 20 and G is 30; "2G"
        // gives 2 << 30.
        shift = 10 * (i + 1);
        text.remove_suffix(1);
        break;
      }
    }
  }
  uint64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, n);
  if (text.empty() || error != std::errc() || stop != end) return false;
  if (shift > 0 && n > (UINT64_MAX >> shift)) return false;
  *bytes = n << shift;
  return true;
}

std::string SizeText(uint64_t bytes) {
  int i = -1;
  // The i < 2 bound makes G the largest suffix, and 1572864 stops at 1536 with K because 1536 %
  // 1024 is 512.
  while (i < 2 && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++i;
  }
  return std::to_string(bytes) + (i < 0 ? "" : std::string(1, kSuffixes[i]));
}

}  // namespace quarnel
