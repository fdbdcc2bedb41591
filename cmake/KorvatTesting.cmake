# korvat_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...]
#                 [TEST_PREFIX <prefix>])
# One GoogleTest executable; each of its tests becomes a CTest test carrying
# the given labels and environment, so `ctest -L <subsystem>` runs one
# subsystem. CTest's names must be unique across executables (properties are
# set by name): an executable that runs tests another one also runs (shared
# test bodies against another stand-in) gives its names a TEST_PREFIX.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # No Windows GoogleTest package on Debian: built here from the source that
  # the googletest package installs.
  set(KORVAT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, built for Windows")
  if(NOT EXISTS ${KORVAT_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest source in ${KORVAT_GTEST_SOURCE}: scripts/setup windows")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${KORVAT_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

function(korvat_add_test name)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Windows has no LD_LIBRARY_PATH: a program finds FTD2XX.dll in its own
  # folder, so a test is built into the folder its library path names.
  if(WIN32)
    foreach(entry IN LISTS ARG_ENVIRONMENT)
      if(entry MATCHES "^LD_LIBRARY_PATH=(.*)$")
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    TEST_PREFIX "${ARG_TEST_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 300)
  # gtest_discover_tests flattens list-valued properties (two labels, two
  # environment entries), so they are set by a script that CTest runs after
  # the discovered tests are defined, on the list of their names.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${script}"
    "if(DEFINED ${name}_TESTS)\n"
    "  foreach(test IN LISTS ${name}_TESTS)\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES\n"
    "      LABELS [==[${ARG_LABELS}]==]\n"
    "      ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n"
    "  endforeach()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
