# Checks that every arrow between the parts of the tree points down.
#   cmake -DROOT=<tree> -P cmake/CheckIncludes.cmake
# Reads the `#include "..."` lines of <tree>/src and <tree>/sim and fails,
# naming each offending line, on an include that points up the chain
#   gui, cli -> run -> app -> protocol -> link -> platform;  app -> image;
#   cli -> web -> station -> run -> app, image, platform
# A part may include itself and the parts below it, except the front ends
# (gui/, cli/): run/ and app/ are their interface, so they include run/,
# app/ and image/ and, of the parts below app/, only the headers of
# KORVAT_FRONT_END_HEADERS.
# <tree>/README.md names those headers in its section FRONT_END_SECTION; the
# check fails when the two lists differ, so the rule a reader finds there is
# the one enforced. sim/ is a separate implementation of the device side: it
# may include its own files and, of src/, only the shared constant headers
# listed in KORVAT_SIM_SHARED_HEADERS.
# An include that names no file of the tree is reported too, so that a typo
# cannot hide an upward include.

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "CheckIncludes: set -DROOT=<source tree>")
endif()

# What each part of src/ may include, itself included.
set(KORVAT_ALLOWED_platform platform)
# The capture format: a leaf that the link's recorder writes and sim/'s
# replay providers read.
set(KORVAT_ALLOWED_capture capture)
set(KORVAT_ALLOWED_image image)
set(KORVAT_ALLOWED_link link platform capture)
set(KORVAT_ALLOWED_protocol protocol link platform capture)
set(KORVAT_ALLOWED_app app protocol link platform image capture)
# One upgrade run, from the chosen target to its outcome: over app/ and what
# lies below it; the station that runs many and the front ends that show
# one are above it.
set(KORVAT_ALLOWED_run run app protocol link platform image capture)
set(KORVAT_ALLOWED_gui gui run app image)
# The station's policy: below the page and the CLI, above the run; it never
# reaches back into the front end that shows it.
set(KORVAT_ALLOWED_station station run app image platform)
# The CLI serves the station's page (--http) from the station's process.
set(KORVAT_ALLOWED_cli cli web station run app image)
# The station's page: a front end over the station, never over the CLI.
set(KORVAT_ALLOWED_web web station run app image platform)
# The libftdi1 provider of the D2XX operations: a library of its own that
# only shares the D2XX declarations.
set(KORVAT_ALLOWED_provider provider platform)
set(KORVAT_LAYERS capture platform image link protocol app run station gui cli provider web)
set(KORVAT_FRONT_ENDS gui cli)

# The headers below app/ that a front end may include besides app/ and
# image/: seams a front end plugs into and names it shows. The README's
# section FRONT_END_SECTION names the same headers (checked at the end).
set(KORVAT_FRONT_END_HEADERS
  platform/clock.h                # the clock seam: the windows install the clock their waits run on
  platform/serial_device_finder.h # the serial devices a search lists (korvat-flash list, the station)
  platform/json_text.h            # JSON as scripts read it: korvat-flash's reports and exports
  platform/utf8_path.h            # file names as UTF-8 on both platforms (arguments, the log's path)
  platform/network_filesystem.h   # whether the station's log would lie on a network share
  protocol/bootloader_commands.h  # the command codes and COMMAND_ATTEMPTS a report names
  protocol/result_codes.h         # the result codes a report names
  protocol/frame.h                # the link's failure codes a report tells apart (ERR_LINK)
  protocol/request_name.h         # a request named by its command and address
  platform/host_info.h            # UTC time, host name, state folder, own CPU and memory, UTF-8 arguments, serial ports
  platform/wide_text.h            # Windows: UTF-8 to the wide text its calls take, and back
  platform/simulated_library.h    # --simulate: the simulated D2XX library made the one that loads
)
set(FRONT_END_SECTION "### What the front ends include")

# The headers of src/ that sim/ may share: constants only, no code.
# The capture format too: the replay providers serve captures back, and the
# format is a file's layout, not device behaviour a fault could be mirrored in.
set(KORVAT_SIM_SHARED_HEADERS image/memory_map.h capture/capture_format.h)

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
      elseif(to IN_LIST KORVAT_ALLOWED_${from})
        # its own part, or one it may include whole
      elseif(from IN_LIST KORVAT_FRONT_ENDS AND target IN_LIST KORVAT_FRONT_END_HEADERS)
        # a header the README names for the front ends
      elseif(from IN_LIST KORVAT_FRONT_ENDS AND to IN_LIST KORVAT_ALLOWED_app)
        list(APPEND problems "${source}: front end reaches past app/: \"${included}\" is not one of the headers below app/ a front end may include")
      else()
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

# The README's list of the front ends' headers: every `part/file.h` in the
# section titled FRONT_END_SECTION, up to the next heading.
if(NOT EXISTS "${ROOT}/README.md")
  list(APPEND problems "README.md: missing, so nothing says what the front ends may include")
else()
  file(READ "${ROOT}/README.md" readme)
  string(FIND "${readme}" "${FRONT_END_SECTION}\n" start)
  if(start EQUAL -1)
    list(APPEND problems "README.md: no section \"${FRONT_END_SECTION}\"")
  else()
    string(SUBSTRING "${readme}" ${start} -1 section)
    string(LENGTH "${FRONT_END_SECTION}" heading_length)
    string(SUBSTRING "${section}" ${heading_length} -1 section)
    string(FIND "${section}" "\n#" next)
    if(NOT next EQUAL -1)
      string(SUBSTRING "${section}" 0 ${next} section)
    endif()
    string(REGEX MATCHALL "`(platform|link|protocol)/[A-Za-z0-9_]+\\.h`" named "${section}")
    string(REPLACE "`" "" named "${named}")
    list(REMOVE_DUPLICATES named)
    set(enforced ${KORVAT_FRONT_END_HEADERS})
    foreach(header IN LISTS named)
      if(NOT header IN_LIST enforced)
        list(APPEND problems "README.md: names ${header} for the front ends, which the check does not allow")
      endif()
    endforeach()
    foreach(header IN LISTS enforced)
      if(NOT header IN_LIST named)
        list(APPEND problems "README.md: does not name ${header}, which the check allows the front ends")
      endif()
    endforeach()
  endif()
endif()

if(problems)
  list(LENGTH problems count)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "CheckIncludes: ${count} problem(s) with the layer rule:\n  ${text}")
endif()
message(STATUS "CheckIncludes: ${checked} includes of src/ and sim/ point down")
