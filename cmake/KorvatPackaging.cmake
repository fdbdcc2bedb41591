# The Debian package: korvat-firmware_<version>_amd64.deb, made by
# `cpack -G DEB` in the build folder (scripts/package-test builds, installs
# and removes it). It holds what `cmake --install` installs (both programs,
# the udev rule, the desktop entry and icon, the simulated D2XX library in
# its private folder) and, from here, korvat-flash's manual page and bash
# completion. Its dependencies are worked out by dpkg-shlibdeps from the
# libraries the programs link.

# The Windows installer instead: korvat-firmware-<version>-setup.exe, made
# by `cpack -G NSIS` (Debian's nsis) in the Windows build folder.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/KorvatInstaller.cmake)
  return()
endif()

# The manual page, gzip'd as Debian installs manual pages.
set(KORVAT_MAN_PAGE ${PROJECT_SOURCE_DIR}/packaging/korvat-flash.1)
set(KORVAT_MAN_PAGE_GZ ${PROJECT_BINARY_DIR}/packaging/korvat-flash.1.gz)
add_custom_command(
  OUTPUT ${KORVAT_MAN_PAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${KORVAT_MAN_PAGE} -DOUTPUT=${KORVAT_MAN_PAGE_GZ}
          -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  DEPENDS ${KORVAT_MAN_PAGE} ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  COMMENT "Compressing the korvat-flash manual page"
  VERBATIM)
add_custom_target(korvat_man_page ALL DEPENDS ${KORVAT_MAN_PAGE_GZ})
install(FILES ${KORVAT_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/korvat-flash.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME korvat-flash)

# Debian's documentation of the package: its copyright and a changelog of
# one entry for this version (a native package: changelog.gz); and the
# project's own, which the manual page points to: the README and docs/ as
# in the source tree, so that the README's links hold.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvat-firmware)
file(GLOB korvat_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${korvat_docs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvat-firmware/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvat-firmware)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware upgrade of Korvat devices over their FTDI USB-to-serial chip")
# The long description, without the summary CPack puts before it: CPack
# indents each line by one space and turns an empty line into " .", as
# Debian's control files want them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Korvat Firmware upgrades the firmware of a Korvat device through its FTDI
chip, with the firmware image built in. It provides the desktop window
korvat-firmware and the terminal program korvat-flash for scripts and
production lines, a udev rule giving the logged-in user access to FTDI
devices, and a simulated device (korvat-flash --simulate) for trying it
without hardware.

The real device is reached through FTDI's D2XX library (libftd2xx.so,
installed separately) or through the kernel's serial driver.")
get_property(korvat_stand_in GLOBAL PROPERTY KORVAT_EMBEDDED_IS_STAND_IN)
if(korvat_stand_in)
  # A build carrying the stand-in firmware says so in its file name, its
  # version (which sorts before the same version made with the device's
  # firmware, so that one replaces it) and its description.
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION}~standin)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "

This copy carries a stand-in firmware for testing with the simulated
device, not the Korvat device's own firmware.")
endif()
set(KORVAT_PACKAGE_MAINTAINER "Korvat Firmware maintainers <firmware@korvat.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVAT_PACKAGE_MAINTAINER})
if(CPACK_DEBIAN_PACKAGE_VERSION)
  set(KORVAT_DEB_VERSION ${CPACK_DEBIAN_PACKAGE_VERSION})
else()
  set(KORVAT_DEB_VERSION ${PROJECT_VERSION})
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(KORVAT_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${KORVAT_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_BINARY_DIR}/packaging/changelog
          -DOUTPUT=${KORVAT_CHANGELOG_GZ} -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(korvat_changelog ALL DEPENDS ${KORVAT_CHANGELOG_GZ})
install(FILES ${KORVAT_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvat-firmware)
# The bill of materials: what the programs link (the packages Depends names)
# and what they compile in beyond those.
include(${CMAKE_CURRENT_LIST_DIR}/KorvatBom.cmake)
set(korvat_bom_programs korvat-flash korvat_d2xx_ftdi1)
foreach(target korvat-firmware korvat_sim_d2xx)
  if(TARGET ${target})
    list(APPEND korvat_bom_programs ${target})
  endif()
endforeach()
korvat_install_bill_of_materials(KIND deb VERSION ${KORVAT_DEB_VERSION}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvat-firmware PROGRAMS ${korvat_bom_programs})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs without their debugging information, as Debian ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# Wine's MS Sans Serif, which the window loads for the metrics its layout
# was drawn for (without it, a substitute face).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine")
# korvat-firmware_1.3.0_amd64.deb (korvat-firmware_1.3.0~standin_amd64.deb
# for the stand-in): no Debian revision, the architecture dpkg reports.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)

# Builds, installs, checks and removes the package on this machine. It needs
# root and dpkg; without them it is skipped (exit 77) with its reason.
# The package is a Debian one: a Windows build makes none.
if(WIN32)
  korvat_windows_skip_test(package_round_trip "the package is a Debian one")
else()
  add_test(NAME package_round_trip
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/package-test ${PROJECT_BINARY_DIR})
  set_tests_properties(package_round_trip PROPERTIES
    LABELS package
    SKIP_RETURN_CODE 77
    RUN_SERIAL ON
    TIMEOUT 600)
endif()
