// Vectorscan's compile platform and scanning calls, as every search of this program makes them.
//
// Debian's Vectorscan 5.4.9 builds one copy of its scanning code per processor family and picks
// one at run time. The copy for processors with AVX-512 misses matches: "<a[^a]*a>" is not found
// in "<a", 64 spaces, "a>", while the AVX2 copy of the same library finds it. On a processor with
// AVX2 every scan therefore goes through the AVX2 copy, and databases are compiled for AVX2 (the
// copy refuses databases made for wider vectors); elsewhere the library picks as it would.
#ifndef QUARNEL_ENGINE_MATCH_VECTORSCAN_H_
#define QUARNEL_ENGINE_MATCH_VECTORSCAN_H_

#include <hs.h>

namespace quarnel::vectorscan {

// The platform to compile for: pass it to hs_compile and its kin. Null: this processor.
const hs_platform_info_t* CompilePlatform();

hs_error_t Scan(const hs_database_t* db, const char* data, unsigned length, hs_scratch_t* scratch,
                match_event_handler on_match, void* context);
hs_error_t OpenStream(const hs_database_t* db, hs_stream_t** stream);
hs_error_t ScanStream(hs_stream_t* stream, const char* data, unsigned length, hs_scratch_t* scratch,
                      match_event_handler on_match, void* context);
// Reports the matches that need the text's end when on_match is given.
hs_error_t CloseStream(hs_stream_t* stream, hs_scratch_t* scratch, match_event_handler on_match,
                       void* context);

}  // namespace quarnel::vectorscan

#endif  // QUARNEL_ENGINE_MATCH_VECTORSCAN_H_
