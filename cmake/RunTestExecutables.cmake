# Runs every GoogleTest executable of a build once, directly, as one process
# with its tests in random order (--gtest_shuffle), with the environment and
# working folder its CTest tests have. CTest runs one test per process,
# which hides state that leaks from one test to the next; this does not.
# The executables run side by side (one CTest test each, in a folder of
# their own under the build), as the build's own tests do under ctest -j;
# one whose tests must run alone still runs alone.
#   cmake -DBUILD=<build dir> [-DSEED=<n>] [-DJOBS=<n>] -P cmake/RunTestExecutables.cmake
# SEED 0 (the default) lets each executable pick its own order; the order
# used is printed with any failure, so that it can be run again. JOBS
# defaults to the number of processors.

cmake_minimum_required(VERSION 3.20)

if(NOT BUILD)
  message(FATAL_ERROR "RunTestExecutables: set -DBUILD=<build dir>")
endif()
if(NOT DEFINED SEED)
  set(SEED 0)
endif()

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${BUILD}" --show-only=json-v1
  OUTPUT_VARIABLE json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "RunTestExecutables: ctest could not list the tests of ${BUILD}")
endif()

set(executables "")
string(JSON count LENGTH "${json}" tests)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON arguments LENGTH "${json}" tests ${i} command)
  if(arguments LESS 2)
    continue()
  endif()
  string(JSON second GET "${json}" tests ${i} command 1)
  if(NOT second MATCHES "^--gtest_filter=")
    continue()  # not a GoogleTest case (a script, a corpus replay)
  endif()
  string(JSON exe GET "${json}" tests ${i} command 0)
  if(exe IN_LIST executables)
    continue()
  endif()
  list(APPEND executables "${exe}")
  string(MAKE_C_IDENTIFIER "${exe}" key)
  set(env_${key} "")
  set(dir_${key} "${BUILD}")
  set(serial_${key} OFF)
  string(JSON properties LENGTH "${json}" tests ${i} properties)
  if(properties GREATER 0)
    math(EXPR plast "${properties} - 1")
    foreach(p RANGE ${plast})
      string(JSON name GET "${json}" tests ${i} properties ${p} name)
      if(name STREQUAL "ENVIRONMENT")
        string(JSON values LENGTH "${json}" tests ${i} properties ${p} value)
        math(EXPR vlast "${values} - 1")
        foreach(v RANGE ${vlast})
          string(JSON value GET "${json}" tests ${i} properties ${p} value ${v})
          list(APPEND env_${key} "${value}")
        endforeach()
      elseif(name STREQUAL "WORKING_DIRECTORY")
        string(JSON dir_${key} GET "${json}" tests ${i} properties ${p} value)
      elseif(name STREQUAL "RUN_SERIAL")
        string(JSON serial GET "${json}" tests ${i} properties ${p} value)
        if(serial)
          set(serial_${key} ON)
        endif()
      endif()
    endforeach()
  endif()
endforeach()

if(NOT JOBS)
  cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
endif()

# A CTest file of its own, one test per executable: ctest then runs them in
# parallel, keeps each one's output and prints it on failure.
set(dir "${BUILD}/run-test-executables")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
set(testfile "")
list(LENGTH executables total)
foreach(exe IN LISTS executables)
  string(MAKE_C_IDENTIFIER "${exe}" key)
  get_filename_component(name "${exe}" NAME)
  # CTest reads the environment as one list; a value is quoted as CMake's.
  set(environment "")
  foreach(value IN LISTS env_${key})
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    list(APPEND environment "${value}")
  endforeach()
  string(APPEND testfile
    "add_test(\"${name}\" \"${exe}\" --gtest_shuffle --gtest_random_seed=${SEED} --gtest_brief=1)\n"
    "set_tests_properties(\"${name}\" PROPERTIES TIMEOUT 1800 WORKING_DIRECTORY \"${dir_${key}}\"")
  if(environment)
    string(APPEND testfile " ENVIRONMENT \"${environment}\"")
  endif()
  if(serial_${key})
    string(APPEND testfile " RUN_SERIAL ON")
  endif()
  string(APPEND testfile ")\n")
endforeach()
file(WRITE "${dir}/CTestTestfile.cmake" "${testfile}")

execute_process(
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${dir}" -j ${JOBS} --output-on-failure
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "RunTestExecutables: test executables failed when run directly, "
                      "shuffled (seed ${SEED}; each one's output is above)")
endif()
message(STATUS "RunTestExecutables: all ${total} test executables passed run directly, shuffled")
