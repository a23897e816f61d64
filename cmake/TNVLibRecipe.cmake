# SPDX-License-Identifier: MIT
# How the library's sources are compiled and what linking against them brings.
# Every target that compiles them or packages their objects takes it from here:
# the object library, the shared library, the static twin of the tests and the
# fuzz build's own copy, so that none of them drifts from the others.
#
#   tnv_library_recipe(<target> [INTERNAL])
#
# INTERNAL is for the twins that tests, benchmarks and fuzz targets link: they
# reach private helpers, so the library's own folder and all of its
# dependencies become part of what linking to them brings.

# The installed headers include QtCore, QtSql and QtXml (QDomDocument).
set(TNV_LIB_PUBLIC_DEPENDENCIES Qt6::Core Qt6::Sql Qt6::Xml)
set(TNV_LIB_PRIVATE_DEPENDENCIES Qt6::Network CURL::libcurl OpenSSL::Crypto Threads::Threads)
# Text is converted on purpose, never by an implicit cast from char *, and Qt's
# macro keywords (signals, slots, emit, foreach) stay out of the code.
set(TNV_QT_STRING_RULES QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER QT_NO_FOREACH)

function(tnv_library_recipe target)
  cmake_parse_arguments(R "INTERNAL" "" "" ${ARGN})
  set(private_side PRIVATE)
  if(R_INTERNAL)
    set(private_side PUBLIC)
  endif()
  target_include_directories(${target}
    PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
      $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/lib/include>
      # Installed, both <TNVLib/YDb.h> and <YDb.h> work.
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/TNVLib>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    ${private_side}
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/lib>)
  target_compile_definitions(${target} PRIVATE TNVLIB_BUILDING ${TNV_QT_STRING_RULES})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${target}
    PUBLIC ${TNV_LIB_PUBLIC_DEPENDENCIES}
    ${private_side} ${TNV_LIB_PRIVATE_DEPENDENCIES})
endfunction()
