# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files: takes the .comment and .note
# sections, which nothing reads at run time, out of the programs, as dh_strip does.
file(GLOB _programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/*"
     "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
if(NOT _programs)
  message(FATAL_ERROR "StripNotes: no program below ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(_program IN LISTS _programs)
  execute_process(COMMAND "${CPACK_QUARNEL_STRIP}" --remove-section=.comment
                          --remove-section=.note "${_program}" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${_program}")
  endif()
endforeach()
