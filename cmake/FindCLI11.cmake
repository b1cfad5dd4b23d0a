# Finds the header-only CLI11 (Debian: libcli11-dev) as the target CLI11::CLI11.
#
# A cross build (cmake/mingw-w64.cmake) looks only inside its sysroot, which has no CLI11: the
# build host's headers serve it as well. Never through the host's whole include folder, though,
# where the cross compiler would meet the host's C library headers: the CLI folder alone is
# copied into the build tree and included from there.
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp)
if(NOT CLI11_INCLUDE_DIR AND CMAKE_CROSSCOMPILING)
  find_path(CLI11_HOST_INCLUDE_DIR CLI/CLI.hpp
            PATHS /usr/local/include /usr/include NO_CMAKE_FIND_ROOT_PATH)
  if(CLI11_HOST_INCLUDE_DIR)
    # Copied again at every configure (only what changed), so an updated package reaches it.
    file(COPY "${CLI11_HOST_INCLUDE_DIR}/CLI" DESTINATION "${CMAKE_BINARY_DIR}/cli11-host")
    set(CLI11_INCLUDE_DIR "${CMAKE_BINARY_DIR}/cli11-host")
  endif()
endif()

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
