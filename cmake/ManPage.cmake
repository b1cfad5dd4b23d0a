# cmake -DSCDOC=<scdoc> -DSOURCE=<page.scd> -DPAGE=<page> -P ManPage.cmake
# Makes PAGE (for man -l) and PAGE.gz (what is installed; -n keeps the package reproducible).
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE}" OUTPUT_FILE "${PAGE}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${PAGE}")
  message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
execute_process(COMMAND gzip -9n INPUT_FILE "${PAGE}" OUTPUT_FILE "${PAGE}.gz"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${PAGE}")
endif()
