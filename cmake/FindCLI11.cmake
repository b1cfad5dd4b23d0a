# Finds the header-only CLI11 (Debian: libcli11-dev) as the target CLI11::CLI11; a cross build
# takes the host's copy (cmake/HostHeaders.cmake).
include(HostHeaders)
quarnel_find_header_only(CLI11_INCLUDE_DIR CLI/CLI.hpp)

if(CLI11_INCLUDE_DIR)
  file(STRINGS "${CLI11_INCLUDE_DIR}/CLI/Version.hpp" CLI11_VERSION_LINE
       REGEX "^#define CLI11_VERSION \"")
  string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" CLI11_VERSION "${CLI11_VERSION_LINE}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CLI11 REQUIRED_VARS CLI11_INCLUDE_DIR VERSION_VAR CLI11_VERSION)

if(CLI11_FOUND AND NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${CLI11_INCLUDE_DIR}")
endif()
