// libFuzzer target: the fast matcher against the plain PlainHasSignature on any input, through
// each candidate filter this processor and build have.
// Input: byte 0 picks the chunk size (1-64), byte 1 the signature text's length; then the
// signature text, then the file's bytes. Aborts on the first disagreement.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUARNEL_BUILD_FUZZ=ON
//   cmake --build build-fuzz --target matcher_fuzz && build-fuzz/tests/matcher_fuzz -max_len=4096
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/base/text.h"
#include "engine/match/match_stream.h"
#include "engine/match/matcher.h"
#include "engine/match/signatures.h"
#include "engine/reference/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const size_t signature_bytes = std::min<size_t>(data[1], size - 2);
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  // The signature box holds a text: nothing after a zero byte.
  const quarnel::Text signatures = quarnel::BytesToText(input.substr(0, signature_bytes));
  const std::string_view bytes = input.substr(signature_bytes);

  const bool want = quarnel::PlainHasSignature(bytes, signatures);
  const quarnel::MatchStream::State state =
      want ? quarnel::MatchStream::State::kHit : quarnel::MatchStream::State::kNoHit;
  using quarnel::MatcherFilter;
  for (MatcherFilter filter :
       {MatcherFilter::kAuto, MatcherFilter::kTeddySsse3, MatcherFilter::kTeddyAvx2,
        MatcherFilter::kVectorscan, MatcherFilter::kSampled}) {
    const quarnel::SignatureMatcher matcher(signatures, {filter});
    quarnel::MatchStream whole(bytes.size());
    quarnel::MatchStream stream(chunk);
    if (whole.FindIn(matcher, bytes) != state || stream.FindIn(matcher, bytes) != state) {
      std::abort();
    }
  }
  return 0;
}
