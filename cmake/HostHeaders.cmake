# Header-only libraries for a cross build (cmake/mingw-w64.cmake), which looks only inside its
# sysroot, where none of them is: the build host's headers serve it as well. Never through the
# host's whole include folder, though, where the cross compiler would meet the host's C library
# headers: the library's own folder alone is copied into the build tree and included from there.
#
#   quarnel_find_header_only(VAR HEADER)
# sets VAR to the folder to include for HEADER ("CLI/CLI.hpp"), the copy's folder in a cross
# build; VAR-NOTFOUND when neither the sysroot nor the host has it.
function(quarnel_find_header_only var header)
  find_path(${var} ${header})
  if(NOT ${var} AND CMAKE_CROSSCOMPILING)
    find_path(${var}_HOST ${header} PATHS /usr/local/include /usr/include NO_CMAKE_FIND_ROOT_PATH)
    if(${var}_HOST)
      string(REGEX REPLACE "/.*" "" top "${header}")
      # Copied again at every configure (only what changed), so an updated package reaches it.
      file(COPY "${${var}_HOST}/${top}" DESTINATION "${CMAKE_BINARY_DIR}/host-headers")
      set(${var} "${CMAKE_BINARY_DIR}/host-headers" PARENT_SCOPE)
    endif()
  endif()
endfunction()
