# Finds the header-only nlohmann/json (Debian: nlohmann-json3-dev) as the target
# nlohmann_json::nlohmann_json; a cross build takes the host's copy (cmake/HostHeaders.cmake).
include(HostHeaders)
quarnel_find_header_only(NlohmannJson_INCLUDE_DIR nlohmann/json.hpp)

if(NlohmannJson_INCLUDE_DIR)
  # The version lines moved out of json.hpp in 3.11.
  foreach(file nlohmann/json.hpp nlohmann/detail/abi_macros.hpp)
    if(EXISTS "${NlohmannJson_INCLUDE_DIR}/${file}" AND NOT NlohmannJson_VERSION)
      file(STRINGS "${NlohmannJson_INCLUDE_DIR}/${file}" version_lines
           REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
      if(version_lines)
        set(parts)
        foreach(line ${version_lines})
          string(REGEX REPLACE "^#define NLOHMANN_JSON_VERSION_[A-Z]+ +([0-9]+).*" "\\1" part
                 "${line}")
          list(APPEND parts ${part})
        endforeach()
        list(JOIN parts "." NlohmannJson_VERSION)
      endif()
    endif()
  endforeach()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(NlohmannJson REQUIRED_VARS NlohmannJson_INCLUDE_DIR
                                  VERSION_VAR NlohmannJson_VERSION)

if(NlohmannJson_FOUND AND NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${NlohmannJson_INCLUDE_DIR}")
endif()
