# The engine tests that run on every OS, as they are: the Linux suite and the Windows suite (under
# Wine) both build this one list, each adding its own platform's tests.
set(QUARNEL_PORTABLE_TESTS
  text_test.cpp
  matcher_test.cpp
  matcher_no_memory_test.cpp
  wildcard_test.cpp
  platform_test.cpp
  drop_rules_test.cpp
  scan_faults_test.cpp
  ordered_pool_test.cpp
  signatures_test.cpp
  parallel_scan_test.cpp
  exclude_test.cpp
  known_good_test.cpp
  php_view_test.cpp
  decode_layers_test.cpp
  pattern_engine_test.cpp
  rules_test.cpp
  watch_job_test.cpp
)
list(TRANSFORM QUARNEL_PORTABLE_TESTS PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
