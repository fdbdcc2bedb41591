# Checks that every arrow between the parts of the tree points down.
#   cmake -DROOT=<tree> -P cmake/CheckIncludes.cmake
# Reads the `#include "..."` lines of <tree>/src and <tree>/sim and fails,
# naming each offending line, on an include that points up the chain
#   gui, cli -> app -> protocol -> link -> platform;  app -> image
# A part may include itself and the parts below it. sim/ is a separate
# implementation of the device side: it may include its own files and, of
# src/, only the shared constant headers listed in KORVAT_SIM_SHARED_HEADERS.
# An include that names no file of the tree is reported too, so that a typo
# cannot hide an upward include.

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "CheckIncludes: set -DROOT=<source tree>")
endif()

# What each part of src/ may include, itself included.
set(KORVAT_ALLOWED_platform platform)
set(KORVAT_ALLOWED_image image)
set(KORVAT_ALLOWED_link link platform)
set(KORVAT_ALLOWED_protocol protocol link platform)
set(KORVAT_ALLOWED_app app protocol link platform image)
set(KORVAT_ALLOWED_gui gui app protocol link platform image)
set(KORVAT_ALLOWED_cli cli app protocol link platform image)
# The libftdi1 provider of the D2XX operations: a library of its own that
# only shares the D2XX declarations.
set(KORVAT_ALLOWED_provider provider platform)
set(KORVAT_LAYERS platform image link protocol app gui cli provider)

# The headers of src/ that sim/ may share: constants only, no code.
set(KORVAT_SIM_SHARED_HEADERS image/memory_map.h)

set(problems "")
set(checked 0)

# The part of src/ that `path` (relative to src/) lies in, or "" for none.
function(korvat_layer_of path out)
  string(REGEX MATCH "^[^/]+" first "${path}")
  if(first IN_LIST KORVAT_LAYERS)
    set(${out} "${first}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}"
  "${ROOT}/src/*.h" "${ROOT}/src/*.hpp" "${ROOT}/src/*.cpp" "${ROOT}/src/*.c"
  "${ROOT}/sim/*.h" "${ROOT}/sim/*.hpp" "${ROOT}/sim/*.cpp" "${ROOT}/sim/*.c")
list(SORT sources)

foreach(source IN LISTS sources)
  get_filename_component(dir "${source}" DIRECTORY)
  file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    math(EXPR checked "${checked} + 1")
    if(source MATCHES "^src/")
      string(REGEX REPLACE "^src/" "" inner "${source}")
      korvat_layer_of("${inner}" from)
      if(EXISTS "${ROOT}/${dir}/${included}")
        # Beside the file: its own part (a ../ out of it is checked below).
        file(RELATIVE_PATH target "${ROOT}/src" "${ROOT}/${dir}/${included}")
      elseif(EXISTS "${ROOT}/src/${included}")
        set(target "${included}")
      else()
        list(APPEND problems "${source}: \"${included}\" names no file of src/")
        continue()
      endif()
      korvat_layer_of("${target}" to)
      if(from STREQUAL "")
        list(APPEND problems "${source}: the file lies in no part of src/")
      elseif(NOT to IN_LIST KORVAT_ALLOWED_${from})
        list(APPEND problems "${source}: upward include \"${included}\" (${from} -> ${to})")
      endif()
    else()
      # sim/: its own files (beside the file or from sim/), or a shared header.
      if(EXISTS "${ROOT}/${dir}/${included}")
        file(RELATIVE_PATH target "${ROOT}" "${ROOT}/${dir}/${included}")
      elseif(EXISTS "${ROOT}/sim/${included}")
        set(target "sim/${included}")
      elseif(EXISTS "${ROOT}/src/${included}")
        set(target "src/${included}")
      else()
        list(APPEND problems "${source}: \"${included}\" names no file of sim/ or src/")
        continue()
      endif()
      if(target MATCHES "^src/")
        string(REGEX REPLACE "^src/" "" shared "${target}")
        if(NOT shared IN_LIST KORVAT_SIM_SHARED_HEADERS)
          list(APPEND problems "${source}: sim/ includes \"${included}\" from src/, which is not a shared constant header")
        endif()
      elseif(NOT target MATCHES "^sim/")
        list(APPEND problems "${source}: \"${included}\" reaches outside sim/ and src/")
      endif()
    endif()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "CheckIncludes: ${count} include(s) break the layer rule:\n  ${text}")
endif()
message(STATUS "CheckIncludes: ${checked} includes of src/ and sim/ point down")
