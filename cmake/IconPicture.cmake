# Reads the text picture of the program's icon (ui/win32/quarnel_icon.txt): "K RRGGBB" lines give
# the colour of each key, then 32 lines of 32 keys give the pixels. Both the Windows resource and
# the desktop's SVG are made from it.
#
#   quarnel_read_icon_picture(<picture> <keys var> <colours var> <rows var>)
#
# colours holds "RRGGBB" for each key, in the order of keys.

function(quarnel_read_icon_picture picture keys_out colours_out rows_out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${picture}")
  file(STRINGS "${picture}" lines)
  set(hex "[0-9A-Fa-f][0-9A-Fa-f]")
  set(keys "")
  set(colours "")
  set(rows "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      continue()
    elseif(line MATCHES "^(.) (${hex}${hex}${hex})$")
      list(APPEND keys "${CMAKE_MATCH_1}")
      list(APPEND colours "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^[^ ]+$")
      string(LENGTH "${line}" width)
      if(NOT width EQUAL 32)
        message(FATAL_ERROR "${picture}: every picture line must be 32 pixels wide")
      endif()
      list(APPEND rows "${line}")
    endif()
  endforeach()
  list(LENGTH rows height)
  if(NOT height EQUAL 32)
    message(FATAL_ERROR "${picture}: need 32 lines")
  endif()
  set(${keys_out} "${keys}" PARENT_SCOPE)
  set(${colours_out} "${colours}" PARENT_SCOPE)
  set(${rows_out} "${rows}" PARENT_SCOPE)
endfunction()
