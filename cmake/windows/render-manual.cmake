# SPDX-License-Identifier: MIT
# The manual page PAGE as plain ASCII text in TEXT, for systems without man:
# with GROFF (no escape sequences, no overstrikes), or else with MANDOC,
# whose overstrikes COL takes out.
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
    OUTPUT_FILE ${TEXT} RESULT_VARIABLE failed)
else()
  execute_process(COMMAND ${MANDOC} -Tascii ${PAGE} COMMAND ${COL} -bx
    OUTPUT_FILE ${TEXT} RESULTS_VARIABLE results)
  set(failed 0)
  if(NOT results STREQUAL "0;0")
    set(failed 1)
  endif()
endif()
if(failed)
  file(REMOVE ${TEXT})
  message(FATAL_ERROR "cannot render ${PAGE} as text")
endif()
