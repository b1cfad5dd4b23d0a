# The project version for the programs: <build>/generated/quarnel_version.h defines QUARNEL_VERSION
# (e.g. "0.1.0"); link quarnel_version to include it.
configure_file("${CMAKE_CURRENT_LIST_DIR}/quarnel_version.h.in"
               "${PROJECT_BINARY_DIR}/generated/quarnel_version.h" @ONLY)
add_library(quarnel_version INTERFACE)
target_include_directories(quarnel_version INTERFACE "${PROJECT_BINARY_DIR}/generated")
