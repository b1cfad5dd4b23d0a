// Sizes as a user types and reads them: a count of bytes with an optional K, M or G suffix, each
// 1024 times the one before (as du and find -size read them).
#ifndef QUARNEL_ENGINE_BASE_BYTE_SIZE_H_
#define QUARNEL_ENGINE_BASE_BYTE_SIZE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel {

// "512", "100K", "10M", "2G" (either case); false for anything else, a size past 2^64 included.
bool ParseSize(std::string_view text, uint64_t* bytes);

// The largest suffix that says the size exactly: "10M", "1536K", "1000".
std::string SizeText(uint64_t bytes);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_BASE_BYTE_SIZE_H_
