#include "engine/match/vectorscan.h"

#if defined(__x86_64__) && defined(__linux__)
#include <dlfcn.h>
#endif

namespace quarnel::vectorscan {
namespace {

using ScanFn = hs_error_t (*)(const hs_database_t*, const char*, unsigned, unsigned, hs_scratch_t*,
                              match_event_handler, void*);
using OpenFn = hs_error_t (*)(const hs_database_t*, unsigned, hs_stream_t**);
using ScanStreamFn = hs_error_t (*)(hs_stream_t*, const char*, unsigned, unsigned, hs_scratch_t*,
                                    match_event_handler, void*);
using CloseFn = hs_error_t (*)(hs_stream_t*, hs_scratch_t*, match_event_handler, void*);

struct Calls {
  ScanFn scan = &hs_scan;
  OpenFn open = &hs_open_stream;
  ScanStreamFn scan_stream = &hs_scan_stream;
  CloseFn close = &hs_close_stream;
  bool avx2 = false;
  hs_platform_info_t platform{};
};

template <typename Fn>
bool Find(const char* name, Fn* fn) {
#if defined(__x86_64__) && defined(__linux__)
  void* found = dlsym(RTLD_DEFAULT, name);
  if (found == nullptr) return false;
  *fn = reinterpret_cast<Fn>(found);
  return true;
#else
  (void)name;
  (void)fn;
  return false;
#endif
}

Calls Resolve() {
  Calls calls;
#if defined(__x86_64__) && defined(__linux__)
  // The AVX2 copy also needs BMI2, as the library's own choice of it does.
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2")) return calls;
  Calls avx2;
  if (!Find("avx2_hs_scan", &avx2.scan) || !Find("avx2_hs_open_stream", &avx2.open) ||
      !Find("avx2_hs_scan_stream", &avx2.scan_stream) ||
      !Find("avx2_hs_close_stream", &avx2.close) ||
      hs_populate_platform(&avx2.platform) != HS_SUCCESS) {
    return calls;  // a library without the copies: it picks by itself
  }
  avx2.platform.cpu_features &= HS_CPU_FEATURES_AVX2;
  avx2.avx2 = true;
  return avx2;
#else
  return calls;
#endif
}

const Calls& Get() {
  static const Calls calls = Resolve();
  return calls;
}

}  // namespace

const hs_platform_info_t* CompilePlatform() {
  const Calls& calls = Get();
  return calls.avx2 ? &calls.platform : nullptr;
}

hs_error_t Scan(const hs_database_t* db, const char* data, unsigned length, hs_scratch_t* scratch,
                match_event_handler on_match, void* context) {
  return Get().scan(db, data, length, 0, scratch, on_match, context);
}

hs_error_t OpenStream(const hs_database_t* db, hs_stream_t** stream) {
  return Get().open(db, 0, stream);
}

hs_error_t ScanStream(hs_stream_t* stream, const char* data, unsigned length, hs_scratch_t* scratch,
                      match_event_handler on_match, void* context) {
  return Get().scan_stream(stream, data, length, 0, scratch, on_match, context);
}

hs_error_t CloseStream(hs_stream_t* stream, hs_scratch_t* scratch, match_event_handler on_match,
                       void* context) {
  return Get().close(stream, scratch, on_match, context);
}

}  // namespace quarnel::vectorscan
