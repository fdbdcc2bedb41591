# Runs every GoogleTest executable of a build once, directly, as one process
# with its tests in random order (--gtest_shuffle), with the environment and
# working folder its CTest tests have. CTest runs one test per process,
# which hides state that leaks from one test to the next; this does not.
#   cmake -DBUILD=<build dir> [-DSEED=<n>] -P cmake/RunTestExecutables.cmake
# SEED 0 (the default) lets each executable pick its own order; the order
# used is printed with any failure, so that it can be run again.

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
      endif()
    endforeach()
  endif()
endforeach()

set(failed "")
list(LENGTH executables total)
foreach(exe IN LISTS executables)
  string(MAKE_C_IDENTIFIER "${exe}" key)
  get_filename_component(name "${exe}" NAME)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${env_${key}}
            "${exe}" --gtest_shuffle --gtest_random_seed=${SEED} --gtest_brief=1
    WORKING_DIRECTORY "${dir_${key}}"
    OUTPUT_VARIABLE out ERROR_VARIABLE out
    RESULT_VARIABLE status
    TIMEOUT 1800)
  if(status EQUAL 0)
    message(STATUS "passed  ${name} (shuffled, one process)")
  else()
    list(APPEND failed "${name}")
    message(STATUS "FAILED  ${name} (shuffled, one process): ${status}\n"
                   "  environment: ${env_${key}}\n${out}")
  endif()
endforeach()

if(failed)
  list(LENGTH failed nfailed)
  message(FATAL_ERROR "RunTestExecutables: ${nfailed} of ${total} test executables failed "
                      "when run directly: ${failed}")
endif()
message(STATUS "RunTestExecutables: all ${total} test executables passed run directly, shuffled")
