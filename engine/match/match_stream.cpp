#include "engine/match/match_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/base/char_starts.h"
#include "engine/match/matcher.h"

namespace quarnel {
namespace {

// What a search's answer makes of the stream: kGoOn while nothing is found.
MatchStream::State StateAfter(SearchResult result) {
  switch (result) {
    case SearchResult::kFound:
      return MatchStream::State::kHit;
    case SearchResult::kNoMemory:
      return MatchStream::State::kError;
    case SearchResult::kNotFound:
      break;
  }
  return MatchStream::State::kGoOn;
}

}  // namespace

MatchStream::MatchStream(size_t chunk_size) : chunk_size_(std::max<size_t>(chunk_size, 1)) {}

MatchStream::State MatchStream::Begin(const SignatureMatcher& matcher) {
  matcher_ = &matcher;
  kept_ = 0;
  carry_odd_ = false;
  any_byte_ = false;
  base_ = 0;
  history_.clear();
  if (matcher.pattern_set() != nullptr && !scan_.Open(*matcher.pattern_set())) {
    return state_ = State::kError;
  }
  const size_t keep = matcher.longest() > 0 ? matcher.longest() - 1 : 0;
  if (chunk_size_ > SIZE_MAX - SignatureMatcher::kSlack - keep) return state_ = State::kError;
  const size_t need = keep + chunk_size_ + SignatureMatcher::kSlack;
  // Workers call this: running out of memory fails one file, not the program.
  try {
    if (buffer_.size() < need) buffer_.resize(need);
  } catch (const std::bad_alloc&) {
    return state_ = State::kError;
  } catch (const std::length_error&) {
    return state_ = State::kError;
  }
  return state_ = matcher.never_matches() ? State::kNoHit : State::kGoOn;
}

char* MatchStream::ChunkBuffer() { return buffer_.data() + kept_; }

MatchStream::State MatchStream::Push(size_t n) {
  if (state_ != State::kGoOn || n == 0) return state_;
  char* fresh = buffer_.data() + kept_;
  // The text ends at its first zero byte, except in the thorough search.
  const void* zero = matcher_->every_offset() ? nullptr : std::memchr(fresh, 0, n);
  const size_t text_bytes = zero ? static_cast<size_t>(static_cast<const char*>(zero) - fresh) : n;
  if (text_bytes > 0) any_byte_ = true;
  const size_t end = kept_ + text_bytes;
  if (matcher_->pattern_set() != nullptr) return PushPatterns(text_bytes, zero != nullptr);
  if (matcher_->matches_any_text()) {
    if (any_byte_) return state_ = State::kHit;
  } else {
    const State after = StateAfter(matcher_->Search(buffer_.data(), 0, end, carry_odd_));
    if (after != State::kGoOn) return state_ = after;
  }
  if (zero) return state_ = State::kNoHit;  // the text ends at the zero byte

  // Carry the bytes that could still begin a line ending in a later chunk, and the parity of
  // the 0x80-0xFF run just before them.
  const size_t keep = std::min(matcher_->longest() > 0 ? matcher_->longest() - 1 : 0, end);
  const size_t from = end - keep;
  size_t run = 0;
  while (run < from && IsHighByte(buffer_[from - 1 - run])) ++run;
  carry_odd_ = ((run & 1) != 0) != (run == from && carry_odd_);
  std::memmove(buffer_.data(), buffer_.data() + from, keep);
  kept_ = keep;
  return state_;
}

MatchStream::State MatchStream::End() {
  if (state_ == State::kGoOn && matcher_->pattern_set() != nullptr) {
    return PushPatterns(0, true);
  }
  if (state_ == State::kGoOn) state_ = State::kNoHit;
  return state_;
}

bool MatchStream::Counts(uint64_t start) const {
  if (matcher_->every_offset() || start == PatternScan::kCounted) return true;
  if (start >= base_) {
    // In the chunk at the buffer's front (or, for an empty match, at the text's end).
    CharStartCache starts(buffer_.data(), 0, carry_odd_);
    return static_cast<size_t>(start - base_) < chunk_size_ ? starts.IsStart(start - base_) : false;
  }
  const uint64_t* block = history_[start >> kBlockShift].get();
  if (block == nullptr) return true;
  const uint64_t bit = start & ((uint64_t{1} << kBlockShift) - 1);
  return ((block[bit >> 6] >> (bit & 63)) & 1) == 0;
}

bool MatchStream::Accept(void* self, unsigned, uint64_t start) {
  return static_cast<const MatchStream*>(self)->Counts(start);
}

MatchStream::State MatchStream::PushPatterns(size_t text_bytes, bool ended) {
  const State after = StateAfter(scan_.Feed(buffer_.data(), text_bytes, &Accept, this));
  if (after != State::kGoOn) return state_ = after;
  if (ended) {
    // An empty text holds nothing, not even what an empty match would find.
    if (!any_byte_) {
      scan_.Drop();
      return state_ = State::kNoHit;
    }
    const State last = StateAfter(scan_.Close(&Accept, this));
    return state_ = last == State::kGoOn ? State::kNoHit : last;
  }
  if (text_bytes == 0) return state_;
  // Keep the character starts of these bytes for a match that ends in a later chunk, when the set
  // reports any start to check.
  if (!matcher_->every_offset() && matcher_->pattern_set()->ReportsStarts()) {
    constexpr uint64_t kBlockBytes = uint64_t{1} << kBlockShift;
    try {
      history_.resize((base_ + text_bytes + kBlockBytes - 1) >> kBlockShift);
      bool odd = carry_odd_;
      for (size_t i = 0; i < text_bytes; ++i) {
        if (odd) {
          const uint64_t p = base_ + i;
          std::unique_ptr<uint64_t[]>& block = history_[p >> kBlockShift];
          if (!block) block = std::make_unique<uint64_t[]>(kBlockBytes / 64);  // zeroed
          const uint64_t bit = p & (kBlockBytes - 1);
          block[bit >> 6] |= uint64_t{1} << (bit & 63);
        }
        odd = IsHighByte(buffer_[i]) && !odd;
      }
      carry_odd_ = odd;
    } catch (const std::bad_alloc&) {
      return state_ = State::kError;
    } catch (const std::length_error&) {
      return state_ = State::kError;
    }
  }
  base_ += text_bytes;
  return state_;
}

MatchStream::State MatchStream::FindIn(const SignatureMatcher& matcher, std::string_view bytes) {
  Begin(matcher);
  while (state_ == State::kGoOn && !bytes.empty()) {
    const size_t n = std::min(bytes.size(), chunk_size_);
    std::memcpy(ChunkBuffer(), bytes.data(), n);
    bytes.remove_prefix(n);
    Push(n);
  }
  return End();
}

}  // namespace quarnel
