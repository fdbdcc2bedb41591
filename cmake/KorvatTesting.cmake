# korvat_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...])
# One GoogleTest executable; each of its tests becomes a CTest test carrying
# the given labels and environment, so `ctest -L <subsystem>` runs one
# subsystem.
find_package(GTest REQUIRED)
include(GoogleTest)

function(korvat_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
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
