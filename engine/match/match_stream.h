// Reads one file text after another in fixed-size chunks into one reused buffer and searches
// them with a SignatureMatcher, carrying the tail that could still begin a line across each
// chunk end. Stops at the first zero byte (the text ends there) or the first hit. A matcher with
// patterns is fed as one Vectorscan stream instead, which carries what it needs itself; a match
// may then start chunks back, so the bytes passed that begin no character are kept, a bit each,
// in blocks made only where such a byte is: plain ASCII text costs no memory however long.
//
// A MatchStream is one worker's scratch: one thread at a time uses it. Nothing here throws.
#ifndef QUARNEL_ENGINE_MATCH_MATCH_STREAM_H_
#define QUARNEL_ENGINE_MATCH_MATCH_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/match/pattern_set.h"

namespace quarnel {

class SignatureMatcher;

class MatchStream {
 public:
  // Memory: chunk_size plus the matcher's longest line, taken at Begin. A chunk_size of 0
  // counts as 1.
  explicit MatchStream(size_t chunk_size = kDefaultChunkSize);

  // kGoOn: give the next chunk (or call End). kHit: a line was found. kNoHit: the text ended
  // without a hit. kError: the search could not be done (no memory): the text is not examined.
  // Every state but kGoOn stays until the next Begin.
  enum class State { kGoOn, kHit, kNoHit, kError };

  // Starts a new file text searched with matcher, which must outlive the file's search. kGoOn,
  // kNoHit when the matcher finds nothing in any text, or kError when there is no memory for the
  // buffer.
  State Begin(const SignatureMatcher& matcher);

  // Where the next chunk goes: room for ChunkSize() bytes. Valid until the next call.
  char* ChunkBuffer();
  // 0 in kError, so that a caller reading anyway reads nothing into a buffer that may be short.
  size_t ChunkSize() const { return state_ == State::kError ? 0 : chunk_size_; }

  // Takes the n bytes just written to ChunkBuffer() (n <= ChunkSize()) and searches them.
  State Push(size_t n);

  // The file has no more bytes: kHit, kNoHit or kError.
  State End();

  // Searches a whole byte buffer as chunks of the constructor's size (one chunk when it is at
  // least the buffer's length): kHit, kNoHit or kError.
  State FindIn(const SignatureMatcher& matcher, std::string_view bytes);

  static constexpr size_t kDefaultChunkSize = 128 * 1024;

 private:
  const SignatureMatcher* matcher_ = nullptr;
  const size_t chunk_size_;
  std::vector<char> buffer_;
  size_t kept_ = 0;         // bytes carried from the last chunk at the buffer's front
  bool carry_odd_ = false;  // parity of the 0x80-0xFF run just before buffer_[0]
  bool any_byte_ = false;   // the text has at least one byte
  State state_ = State::kGoOn;

  // The pattern search (matcher_->pattern_set() set).
  State PushPatterns(size_t text_bytes, bool ended);
  bool Counts(uint64_t start) const;
  static bool Accept(void* self, unsigned id, uint64_t start);
  PatternScan scan_;
  uint64_t base_ = 0;  // text offset of buffer_[0]
  // Block b covers text offsets [b << kBlockShift, (b + 1) << kBlockShift) below base_; bit set:
  // that byte begins no character. A null block: every byte in it begins one.
  static constexpr unsigned kBlockShift = 16;
  std::vector<std::unique_ptr<uint64_t[]>> history_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_MATCH_MATCH_STREAM_H_
