# SPDX-License-Identifier: MIT
# Installs the built project into a scratch prefix, then configures, builds and
# runs the consumer project against it, once through find_package and once
# through pkg-config, with every warning an error and every installed header
# included.
set(prefix ${WORK_DIR}/prefix)
# A library built with sanitizers needs their runtime first in the program
# that loads it, so the consumer is built with the same ones.
set(sanitize_flags)
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()
file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# The installed tool starts from this prefix with no help from the loader's
# search path, and its man page and completion are installed beside it.
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/tnvctl --version)
if(NOT last_output MATCHES "^tnvctl 2\\.[0-9]+\\.[0-9]+ \\(TNVLib 2\\.")
  message(FATAL_ERROR "installed tnvctl printed: ${last_output}")
endif()
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH= ${prefix}/bin/tnvctl help task insert)
foreach(installed share/man/man1/tnvctl.1 share/bash-completion/completions/tnvctl
                  share/tnvlib/protocol-vectors.json
                  share/doc/tnvlib/RULES.md share/doc/tnvlib/WRITING-A-COMPONENT.md
                  share/doc/tnvlib/examples/worker-component/main.cpp)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# The rule formats' page has its example files beside it, and they pass the tool's check.
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH= ${prefix}/bin/tnvctl pagecache-rules render
    ${prefix}/share/doc/tnvlib/examples/rules/pagecache_rules.xml)
# The completion, called as bash calls it, for the partial word "monitor-rules ap".
# (Lines, not ';': run() takes its arguments as a list.)
run(bash -c "source '${prefix}/share/bash-completion/completions/tnvctl'
COMP_WORDS=(tnvctl monitor-rules ap)
COMP_CWORD=2
_tnvctl
echo \"\${COMPREPLY[*]}\"")
if(NOT last_output STREQUAL "apply\n")
  message(FATAL_ERROR "completion of 'monitor-rules ap' gave: ${last_output}")
endif()

# A source file that includes every installed header, in the form with the
# directory; the consumer's own source uses the bare form.
set(all_headers ${WORK_DIR}/all_headers.cpp)
file(GLOB installed_headers RELATIVE ${prefix}/${INCLUDE_DIR}/TNVLib ${prefix}/${INCLUDE_DIR}/TNVLib/*.h)
list(TRANSFORM installed_headers REPLACE "(.+)" "#include <TNVLib/\\1>\n")
file(WRITE ${all_headers} ${installed_headers})

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${sanitize_flags}" "-DALL_HEADERS_SOURCE=${all_headers}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/consumer)
if(NOT last_output STREQUAL "consumer ok ${VERSION}\n")
  message(FATAL_ERROR "consumer printed: ${last_output}")
endif()

# pkg-config: the same source compiled with the flags the .pc file gives.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig:${prefix}/lib/x86_64-linux-gnu/pkgconfig")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs tnvlib OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know tnvlib")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(c++ -std=c++17 -fPIC -Wall -Wextra -Wpedantic -Werror ${sanitize_flags} ${CONSUMER_DIR}/main.cpp ${all_headers} ${flags}
    -o ${WORK_DIR}/consumer-pc)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${prefix}/lib:${prefix}/lib/x86_64-linux-gnu"
                ${WORK_DIR}/consumer-pc RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "consumer ok ${VERSION}\n")
  message(FATAL_ERROR "pkg-config consumer failed (${rc}): ${out}")
endif()
