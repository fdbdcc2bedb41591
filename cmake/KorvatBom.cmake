# The package's bill of materials, korvat-firmware.cdx.json (CycloneDX 1.5
# JSON), made when the package's files are installed (by cpack, or cmake
# --install) by packaging/make-bom from the programs as built: the files
# their debugging information names, looked up in dpkg's database, and the
# libraries they import. Nothing in it is written by hand. The .deb carries
# it in /usr/share/doc/korvat-firmware, the Windows installer beside the
# programs. SOURCE_DATE_EPOCH, when set, is its time; without it the bill has
# none, so that two builds of one commit make the same bill.
find_package(Python3 COMPONENTS Interpreter)
find_program(KORVAT_DPKG_QUERY dpkg-query)

# The form a folder takes in the programs' debugging information
# (cmake/KorvatRelease.cmake's prefix maps).
function(korvat_debug_path path var)
  string(LENGTH "${PROJECT_BINARY_DIR}" binary_length)
  string(LENGTH "${PROJECT_SOURCE_DIR}" source_length)
  string(FIND "${path}/" "${PROJECT_BINARY_DIR}/" in_binary)
  string(FIND "${path}/" "${PROJECT_SOURCE_DIR}/" in_source)
  if(in_binary EQUAL 0)
    string(SUBSTRING "${path}" ${binary_length} -1 rest)
    set(path "build${rest}")
  elseif(in_source EQUAL 0)
    string(SUBSTRING "${path}" ${source_length} -1 rest)
    set(path ".${rest}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

# korvat_install_bill_of_materials(KIND deb|windows DESTINATION <dir>
#   VERSION <package version> [OBJDUMP <tool>] PROGRAMS <target>...
#   [COPY <folder>=<origin>...] [SOURCE <folder>=<source package>=<version>...])
# The targets are the package's programs and libraries; COPY names header
# folders the build copied from <origin>, SOURCE folders it made from a
# Debian source package.
function(korvat_install_bill_of_materials)
  cmake_parse_arguments(BOM "" "KIND;DESTINATION;VERSION;OBJDUMP" "PROGRAMS;COPY;SOURCE" ${ARGN})
  if(NOT Python3_Interpreter_FOUND OR NOT KORVAT_DPKG_QUERY)
    message(WARNING "No python3 or no dpkg-query: the package gets no bill of materials")
    return()
  endif()
  if(NOT BOM_OBJDUMP)
    set(BOM_OBJDUMP ${CMAKE_OBJDUMP})
  endif()
  korvat_firmware_release(release)
  get_property(stand_in GLOBAL PROPERTY KORVAT_EMBEDDED_IS_STAND_IN)
  get_property(hex GLOBAL PROPERTY KORVAT_EMBEDDED_HEX_PATH)
  set(arguments --kind ${BOM_KIND} --name korvat-firmware --version ${BOM_VERSION}
                --firmware ${hex} ${release} --objdump ${BOM_OBJDUMP}
                --own ${PROJECT_SOURCE_DIR} --own ${PROJECT_BINARY_DIR})
  if(stand_in)
    list(APPEND arguments --stand-in)
  endif()
  # Each folder as the debugging information names it; what follows its "="
  # is kept.
  foreach(option copy source)
    string(TOUPPER "BOM_${option}" list)
    foreach(item IN LISTS ${list})
      string(FIND "${item}" "=" at)
      string(SUBSTRING "${item}" 0 ${at} folder)
      string(SUBSTRING "${item}" ${at} -1 rest)
      korvat_debug_path(${folder} folder)
      list(APPEND arguments --${option} "${folder}${rest}")
    endforeach()
  endforeach()
  foreach(target IN LISTS BOM_PROGRAMS)
    list(APPEND arguments "$<TARGET_FILE:${target}>")
  endforeach()
  set(bom ${PROJECT_BINARY_DIR}/packaging/korvat-firmware.cdx.json)
  list(JOIN arguments "\" \"" quoted)
  install(CODE "
    execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/packaging/make-bom\"
                            --output \"${bom}\" \"${quoted}\" RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR \"packaging/make-bom failed: no bill of materials\")
    endif()")
  install(FILES ${bom} DESTINATION ${BOM_DESTINATION})
endfunction()
