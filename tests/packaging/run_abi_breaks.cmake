# SPDX-License-Identifier: MIT
# The ABI check against a small library of its own: the baseline of version 1,
# then variants that keep or break it. The check must pass the compatible ones
# and fail the others, so that a check that passes everything cannot go unseen.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/abi)
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

# build(<variant> <soname> [definitions...]): the library as <WORK_DIR>/<variant>/<soname>.
function(build variant soname)
  list(TRANSFORM ARGN PREPEND -D)
  file(MAKE_DIRECTORY ${WORK_DIR}/${variant})
  run(c++ -g -O1 -shared -fPIC -fvisibility=hidden ${ARGN} ${FIXTURE_DIR}/widget.cpp -Wl,-soname,${soname}
      -o ${WORK_DIR}/${variant}/${soname})
  set(built ${WORK_DIR}/${variant}/${soname} PARENT_SCOPE)
endfunction()

build(base libwidget.so.1)
run(${ABI_SCRIPT} baseline ${built} ${WORK_DIR}/abi ${FIXTURE_DIR})

# name, soname, definition (-: none), whether the check passes
set(cases
  "same|libwidget.so.1|-|pass"
  "function added|libwidget.so.1|ADD_FUNCTION|pass"
  "member added|libwidget.so.1|ADD_MEMBER|fail"
  "function removed|libwidget.so.1|REMOVE_FUNCTION|fail"
  "member added under a new soname without its baseline|libwidget.so.2|ADD_MEMBER|fail")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 soname)
  list(GET fields 2 definitions)
  list(REMOVE_ITEM definitions -)
  list(GET fields 3 expected)
  string(MAKE_C_IDENTIFIER "${name}" variant)
  build(${variant} ${soname} ${definitions})
  execute_process(COMMAND ${ABI_SCRIPT} check ${built} ${WORK_DIR}/abi ${FIXTURE_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "pass" AND NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: the check failed a compatible library (${rc}):\n${out}")
  elseif(expected STREQUAL "fail" AND rc EQUAL 0)
    message(SEND_ERROR "${name}: the check passed a break:\n${out}")
  endif()
endforeach()

# A soname bump that writes its baseline lets the change through.
build(bumped libwidget.so.2 ADD_MEMBER)
run(${ABI_SCRIPT} baseline ${built} ${WORK_DIR}/abi ${FIXTURE_DIR})
run(${ABI_SCRIPT} check ${built} ${WORK_DIR}/abi ${FIXTURE_DIR})
