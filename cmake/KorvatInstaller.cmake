# The Windows installer: korvat-firmware-<version>-setup.exe, made by
# `cpack -G NSIS` in the Windows build folder with Debian's makensis. It
# installs what `cmake --install` installs (the window, korvat-flash.exe and,
# in bin\sim\ where only `korvat-flash --simulate` looks, the simulated
# FTD2XX.dll), adds a Start-menu entry for the window and an uninstaller, and
# offers to put the programs' folder on PATH. Nothing named FTD2XX.dll lands
# beside the programs: a real device needs FTDI's driver package, which
# brings the real one.
# tests/windows/installer-test.sh installs and removes it silently under Wine.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME korvat-firmware)
set(CPACK_PACKAGE_VENDOR Korvat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware upgrade of Korvat devices over their FTDI USB-to-serial chip")
set(CPACK_PACKAGE_FILE_NAME korvat-firmware-${PROJECT_VERSION}-setup)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Korvat Firmware")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Korvat Firmware")
set(CPACK_NSIS_PACKAGE_NAME "Korvat Firmware 1V03")
set(CPACK_NSIS_DISPLAY_NAME "Korvat Firmware 1V03")
set(CPACK_NSIS_INSTALLED_ICON_NAME bin/korvat-firmware.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# PATH is the user's choice on the installer's options page (off by default).
set(CPACK_NSIS_MODIFY_PATH ON)
# The Start-menu entry: the window, under the product's name.
set(CPACK_PACKAGE_EXECUTABLES korvat-firmware "Korvat Firmware 1V03")
set(CPACK_NSIS_MUI_ICON ${PROJECT_BINARY_DIR}/src/gui/win32/korvat-firmware.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_BINARY_DIR}/src/gui/win32/korvat-firmware.ico)
set(CPACK_STRIP_FILES ON)
# A 64-bit installer for the 64-bit programs (NSIS's default stub is 32-bit,
# which a 64-bit-only Wine cannot run either).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# Installed for everyone, under Program Files (the 64-bit one).
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
include(CPack)
