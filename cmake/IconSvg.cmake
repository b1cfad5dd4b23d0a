# Turns the text picture of the program's icon (ui/win32/quarnel_icon.txt, the one the Windows
# edition's resource is made from) into an SVG for the desktop's icon theme, so both editions show
# the same picture and no image file is kept in the tree.
#
#   quarnel_icon_svg(<picture> <output file>)

include(${CMAKE_CURRENT_LIST_DIR}/IconPicture.cmake)

function(quarnel_icon_svg picture out)
  quarnel_read_icon_picture("${picture}" keys colours rows)

  # One rectangle for each run of a colour along a row keeps the file small.
  set(body "")
  set(y 0)
  foreach(row IN LISTS rows)
    string(LENGTH "${row}" width)
    set(x 0)
    while(x LESS width)
      string(SUBSTRING "${row}" ${x} 1 ch)
      set(end ${x})
      while(end LESS width)
        string(SUBSTRING "${row}" ${end} 1 next)
        if(NOT next STREQUAL ch)
          break()
        endif()
        math(EXPR end "${end} + 1")
      endwhile()
      if(NOT ch STREQUAL ".")
        list(FIND keys "${ch}" found)
        if(found LESS 0)
          message(FATAL_ERROR "${picture}: '${ch}' is not in the palette")
        endif()
        list(GET colours ${found} rgb)
        math(EXPR run "${end} - ${x}")
        string(APPEND body
               "<rect x=\"${x}\" y=\"${y}\" width=\"${run}\" height=\"1\" fill=\"#${rgb}\"/>\n")
      endif()
      set(x ${end})
    endwhile()
    math(EXPR y "${y} + 1")
  endforeach()
  file(WRITE "${out}"
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\" "
       "shape-rendering=\"crispEdges\">\n${body}</svg>\n")
endfunction()
