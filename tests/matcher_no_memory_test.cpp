// A search that cannot get memory fails that one file's search, as MatchStream's kError, and
// never throws out of a worker.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/match/match_stream.h"
#include "engine/match/matcher.h"

#ifdef QUARNEL_HAVE_VECTORSCAN
#include <hs.h>
#endif

namespace quarnel {
namespace {

using State = MatchStream::State;

// A buffer larger than memory can hold: Begin reports it, and the stream then takes no bytes.
TEST(MatcherNoMemory, NoRoomForTheChunkBuffer) {
  const SignatureMatcher matcher("eval(");
  MatchStream stream(SIZE_MAX / 2);
  EXPECT_EQ(stream.Begin(matcher), State::kError);
  EXPECT_EQ(stream.ChunkSize(), 0u);
  EXPECT_EQ(stream.Push(0), State::kError);
  EXPECT_EQ(stream.End(), State::kError);
  EXPECT_EQ(stream.FindIn(matcher, "eval("), State::kError);
}

#ifdef QUARNEL_HAVE_VECTORSCAN

void* NoScratch(size_t) { return nullptr; }

// Vectorscan's scratch space is made per thread on its first search with a signature set; when
// none can be had the stream stops in kError, stays there, and a new Begin tries again.
TEST(MatcherNoMemory, NoScratchForVectorscan) {
  const SignatureMatcher matcher("eval(\r\nassert(", {MatcherFilter::kVectorscan});
  ASSERT_EQ(matcher.filter(), MatcherFilter::kVectorscan);
  const std::string_view bytes = "x eval(";
  MatchStream stream(bytes.size());

  ASSERT_EQ(hs_set_scratch_allocator(&NoScratch, &std::free), HS_SUCCESS);
  ASSERT_EQ(stream.Begin(matcher), State::kGoOn);
  std::memcpy(stream.ChunkBuffer(), bytes.data(), bytes.size());
  EXPECT_EQ(stream.Push(bytes.size()), State::kError);
  ASSERT_EQ(hs_set_scratch_allocator(nullptr, nullptr), HS_SUCCESS);

  EXPECT_EQ(stream.ChunkSize(), 0u);
  EXPECT_EQ(stream.Push(bytes.size()), State::kError);
  EXPECT_EQ(stream.End(), State::kError);
  EXPECT_EQ(stream.FindIn(matcher, bytes), State::kHit);
}

#endif

}  // namespace
}  // namespace quarnel
