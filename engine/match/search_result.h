// What one search of a buffer for the signature lines came to.
#ifndef QUARNEL_ENGINE_MATCH_SEARCH_RESULT_H_
#define QUARNEL_ENGINE_MATCH_SEARCH_RESULT_H_

namespace quarnel {

// kNoMemory: the search could not be done (no memory for its scratch space); it found nothing
// and says nothing about the text.
enum class SearchResult { kNotFound, kFound, kNoMemory };

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_MATCH_SEARCH_RESULT_H_
