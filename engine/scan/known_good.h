// Files known to be good, by content: SHA-256 digests in the format that sha256sum writes and
// `sha256sum -c` reads. A path allowlist would let an attacker write into an allowed path; a
// digest stays known only while every byte of the file stays the same.
#ifndef QUARNEL_ENGINE_SCAN_KNOWN_GOOD_H_
#define QUARNEL_ENGINE_SCAN_KNOWN_GOOD_H_

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "engine/base/text.h"

namespace quarnel {

using Sha256Digest = std::array<uint8_t, 32>;
using KnownGoodSet = std::set<Sha256Digest>;

// Adds the digests of a known-good list's bytes to *set. Each line is "HASH  PATH" or
// "HASH *PATH" (sha256sum's form; a leading backslash marks an escaped path); the path is only a
// note. Blank lines and lines starting with '#' are skipped; hex digits in either case. False on
// the first malformed line, with *error naming its 1-based number and what is wrong.
bool ParseKnownGood(std::string_view bytes, KnownGoodSet* set, std::string* error);

// 64 lowercase hex digits.
std::string DigestHex(const Sha256Digest& digest);

// One line as sha256sum writes it: "HASH  PATH\n"; a path holding a backslash or a line break is
// escaped and the line starts with a backslash, as sha256sum does, so `sha256sum -c` reads it.
std::string KnownGoodLine(std::string_view sha256_hex, std::string_view path);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_SCAN_KNOWN_GOOD_H_
