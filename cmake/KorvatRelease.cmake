# What makes a release what it is, in one place: the project's one version
# (project() in the top CMakeLists), which the programs, both packages and
# their bills of materials take; the name of the firmware release the
# programs carry; and the flags that make two builds of one commit agree
# byte for byte (see cmake/KorvatBom.cmake and tests/package for the rest).

# The device firmware's release as --version and the bill of materials name
# it. A build with the stand-in always says "stand-in".
set(KORVAT_FIRMWARE_RELEASE "" CACHE STRING
    "The embedded device firmware's release name (empty: the HEX file's name without .hex)")

# korvat_firmware_release(<var>): the release of the firmware this build
# embeds (known once src/image is configured).
function(korvat_firmware_release var)
  get_property(stand_in GLOBAL PROPERTY KORVAT_EMBEDDED_IS_STAND_IN)
  get_property(hex GLOBAL PROPERTY KORVAT_EMBEDDED_HEX_PATH)
  if(stand_in)
    set(release stand-in)
  elseif(NOT KORVAT_FIRMWARE_RELEASE STREQUAL "")
    set(release "${KORVAT_FIRMWARE_RELEASE}")
  else()
    get_filename_component(release "${hex}" NAME_WLE)
  endif()
  set(${var} "${release}" PARENT_SCOPE)
endfunction()

# korvat_describe_release(<source>): gives the source file that writes
# --version's release lines the firmware release and the versions of the
# libraries korvat-flash links that the build found through pkg-config
# (src/station, src/web and src/app's doctor, all configured before
# src/cli); the header-only ones it reads from their headers.
function(korvat_describe_release source)
  korvat_firmware_release(release)
  set(libraries "")
  foreach(pair "libpq:KORVAT_LIBPQ_VERSION" "cpp-httplib:KORVAT_HTTPLIB_VERSION"
               "libftdi1:DOCTOR_LIBFTDI1_VERSION")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 variable)
    if(DEFINED ${variable} AND NOT "${${variable}}" STREQUAL "")
      string(APPEND libraries ", ${name} ${${variable}}")
    endif()
  endforeach()
  string(REPLACE "\"" "\\\"" release "${release}")
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
               "KORVAT_FIRMWARE_RELEASE=\"${release}\"" "KORVAT_FOUND_LIBRARIES=\"${libraries}\"")
endfunction()

# Two builds of one commit in two folders give the same bytes: no folder in
# the debugging information or in __FILE__. The source folder is ".", the
# build folder "build" (GCC tries the last map first, and the build folder
# may lie inside the source folder); cmake/KorvatBom.cmake reads the copied
# headers' folders in that form.
if(KORVAT_GNU_LIKE)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()
if(WIN32 AND KORVAT_GNU_LIKE)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
