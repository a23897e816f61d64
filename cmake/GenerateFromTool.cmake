# SPDX-License-Identifier: MIT
# Writes what `PROGRAM --generate WHAT` prints to OUTPUT; fails the build when it fails.
# Run at build time by a tool that may carry sanitizers: a leak report at exit
# is not what this step checks.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(COMMAND ${PROGRAM} --generate ${WHAT}
                OUTPUT_FILE ${OUTPUT}.tmp
                ERROR_VARIABLE errors
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --generate ${WHAT} failed (${rc}): ${errors}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
