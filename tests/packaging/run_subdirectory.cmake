# SPDX-License-Identifier: MIT
# Configures, builds and runs the subdirectory/ project, which builds TNVLib
# from SOURCE_DIR with add_subdirectory(), then checks that the outer project
# holds its own test only and installs nothing of TNVLib's.
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)
file(REMOVE_RECURSE ${WORK_DIR})

# Only the consumer and what it links are built: tnvctl is not needed here.
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/subdirectory -B ${WORK_DIR}/build
    -DTNVLIB_SOURCE_DIR=${SOURCE_DIR})
include(ProcessorCount)
ProcessorCount(jobs)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --target consumer --parallel ${jobs})
run(${WORK_DIR}/build/consumer)
if(NOT last_output STREQUAL "consumer ok ${VERSION}\n")
  message(FATAL_ERROR "consumer printed: ${last_output}")
endif()

run(${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build -N)
if(NOT last_output MATCHES "Total Tests: 1\n")
  message(FATAL_ERROR "the outer project's tests are not its own one:\n${last_output}")
endif()

run(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix)
file(GLOB_RECURSE installed ${WORK_DIR}/prefix/*)
if(installed)
  message(FATAL_ERROR "installing the outer project installed TNVLib's files: ${installed}")
endif()
