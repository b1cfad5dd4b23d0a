# A program run from its build folder keeps its hit log beside itself; any other one (installed by
# cmake --install, a package or a copy) uses the user's state folder. The marker file written
# here beside the programs built is how they tell (engine/platform/log_place.h); install() copies a
# program alone, never the marker.
set(QUARNEL_BUILD_TREE_MARKER "quarnel-build-tree.txt")

# Writes the marker beside target's executable. The Windows edition keeps its log beside itself
# wherever it lies, so it needs none.
function(quarnel_mark_build_tree target)
  if(NOT WIN32)
    file(GENERATE OUTPUT "$<TARGET_FILE_DIR:${target}>/${QUARNEL_BUILD_TREE_MARKER}"
         CONTENT "Programs run from this build folder keep their hit log list_log.txt in it.\n")
  endif()
endfunction()
