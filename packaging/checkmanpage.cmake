# cmake -DGROFF=groff -DPAGE=velmora.1 -P checkmanpage.cmake
# Fails when groff finds anything to warn about in the manual page (it ends well either way).
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE result ERROR_VARIABLE warnings OUTPUT_VARIABLE output)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff finds faults in ${PAGE}:\n${warnings}")
endif()
