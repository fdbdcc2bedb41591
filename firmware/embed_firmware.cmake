# Turns the firmware image (Intel HEX text) into a C++ source holding its lines,
# so the program carries the image and needs no file at run time.
# Usage: cmake -DINPUT=<firmware.hex> -DOUTPUT=<generated.cpp> -P embed_firmware.cmake
#
# Only ':' , hexadecimal digits and line ends may appear: anything else means
# the file is not the image we expect, and that should stop the build rather
# than end up in the device.
cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
if(NOT text MATCHES "^[:0-9A-Fa-f\n]*$")
  message(FATAL_ERROR "${INPUT}: not plain Intel HEX text (only ':', hex digits and line ends allowed)")
endif()
# The last line end closes the last line; it does not open an empty one.
string(REGEX REPLACE "\n$" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(body "")
set(count 0)
foreach(line IN LISTS lines)
  string(APPEND body "    \"${line}\",\n")
  math(EXPR count "${count} + 1")
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: empty")
endif()

get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} by firmware/embed_firmware.cmake. Do not edit.
#include \"image/embedded_firmware_data.h\"

const char* const EMBEDDED_FIRMWARE_HEX[] = {
${body}};
const std::size_t EMBEDDED_FIRMWARE_LINE_COUNT = ${count};
")
# Rewrite only on change, so an unchanged image rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
