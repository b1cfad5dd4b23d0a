// Which positions of a buffer begin a character: a byte 0x80-0xFF takes the byte after it along,
// so a position is a character start when the run of such bytes directly before it has even
// length (text.h's IsCharacterStart, made linear for many questions about one buffer).
#ifndef QUARNEL_ENGINE_BASE_CHAR_STARTS_H_
#define QUARNEL_ENGINE_BASE_CHAR_STARTS_H_

#include <algorithm>
#include <cstddef>

#include "engine/base/text.h"

namespace quarnel {

// Answers for positions of data[begin, ...). Remembers the last run of 0x80-0xFF it measured, so
// that questions in ascending order (a search's order, give or take an anchor offset) cost linear
// time in total even inside a long run. One search's scratch: one thread, one buffer.
class CharStartCache {
 public:
  // carry_odd: the run of 0x80-0xFF bytes ending just before begin, which may reach back before
  // data, has odd length.
  // every_offset: the thorough search, in which every position counts as a start.
  CharStartCache(const char* data, size_t begin, bool carry_odd, bool every_offset = false)
      : data_(data), begin_(begin), carry_odd_(carry_odd), every_offset_(every_offset) {}

  // True when position p (begin <= p) begins a character.
  bool IsStart(size_t p) {
    if (every_offset_) return true;
    if (p == begin_) return !carry_odd_;
    if (!IsHighByte(data_[p - 1])) return true;
    size_t i = p - 1;  // data_[i] is high; walk back to the run's first byte
    size_t run_start;
    bool at_begin;
    for (;; --i) {
      ++walked_;
      if (known_ && i >= run_start_ && i < run_end_) {
        run_start = run_start_;
        at_begin = run_at_begin_;
        break;
      }
      if (i == begin_) {
        run_start = begin_;
        at_begin = true;
        break;
      }
      if (!IsHighByte(data_[i - 1])) {
        run_start = i;
        at_begin = false;
        break;
      }
    }
    const bool same_run = known_ && run_start == run_start_;
    run_end_ = same_run ? std::max(run_end_, p) : p;
    run_start_ = run_start;
    run_at_begin_ = at_begin;
    known_ = true;
    const bool odd = ((p - run_start) & 1) != 0;
    return !(at_begin ? odd != carry_odd_ : odd);
  }

  // Bytes looked at while walking back so far: stays within the buffer's length plus one per
  // question when the questions come in order.
  size_t walked() const { return walked_; }

 private:
  const char* data_;
  size_t begin_;
  bool carry_odd_;
  bool every_offset_;
  // [run_start_, run_end_) is known to be all high bytes, preceded by a low byte or by begin_.
  bool known_ = false;
  size_t run_start_ = 0;
  size_t run_end_ = 0;
  bool run_at_begin_ = false;
  size_t walked_ = 0;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_BASE_CHAR_STARTS_H_
