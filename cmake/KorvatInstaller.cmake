# The Windows installer: korvat-firmware-<version>-setup.exe, made by
# `cpack -G NSIS` in the Windows build folder with Debian's makensis. It
# installs what `cmake --install` installs (the window, korvat-flash.exe and,
# in bin\sim\ where only `korvat-flash --simulate` looks, the simulated
# FTD2XX.dll; the README and docs in doc\), adds a Start-menu entry for the
# window, the documentation and a command prompt for korvat-flash, a named
# uninstall entry beside them and, when the user ticks the box, a desktop icon, and
# offers to put the programs' folder on PATH. Nothing named FTD2XX.dll lands
# beside the programs: a real device needs FTDI's driver package, which
# brings the real one.
# tests/windows/installer-test.sh installs and removes it silently under Wine.
set(CPACK_GENERATOR NSIS)
# The NSIS lines below carry backslashes and quotes: CPack writes them out as
# they are written here.
set(CPACK_VERBATIM_VARIABLES ON)
# The options page names the product by this ("Create Korvat Firmware
# Desktop Icon"); the installer's file name is set below.
set(CPACK_PACKAGE_NAME "Korvat Firmware")
set(CPACK_PACKAGE_VENDOR Korvat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware upgrade of Korvat devices over their FTDI USB-to-serial chip")
get_property(korvat_stand_in GLOBAL PROPERTY KORVAT_EMBEDDED_IS_STAND_IN)
if(korvat_stand_in)
  # A build carrying the stand-in firmware says so where whoever ships it
  # looks: the file name and the installer's first page.
  set(CPACK_PACKAGE_FILE_NAME korvat-firmware-${PROJECT_VERSION}-stand-in-setup)
else()
  set(CPACK_PACKAGE_FILE_NAME korvat-firmware-${PROJECT_VERSION}-setup)
endif()
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Korvat Firmware")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Korvat Firmware")
set(CPACK_NSIS_PACKAGE_NAME "Korvat Firmware 1V03")
set(CPACK_NSIS_DISPLAY_NAME "Korvat Firmware 1V03")
# The Programs list's icon (DisplayIcon): a Windows path, backslash and all.
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\korvat-firmware.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The project carries no licence text; without one the page would show
# CPack's placeholder and make the user "agree" to it.
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
# PATH is the user's choice on the installer's options page (off by default),
# or /ADD_TO_PATH=user|all on the command line. CPack's option gives the page;
# the work is packaging/windows/installer-path.nsh's (CPack's own wrote the
# folder alone over a PATH longer than an NSIS string).
set(CPACK_NSIS_MODIFY_PATH ON)
# The options page itself is CPack's, with PATH choices that say which PATH
# they change (packaging/windows/NSIS.InstallOptions.ini.in).
list(PREPEND CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(korvat_uninstall_key
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
# The Start-menu entry: the window, under the product's name; the same name
# for the desktop icon the options page offers (unticked by default).
set(CPACK_PACKAGE_EXECUTABLES korvat-firmware "Korvat Firmware 1V03")
set(CPACK_CREATE_DESKTOP_LINKS korvat-firmware)
# CPack's template names the uninstaller's Start-menu entry plainly
# "Uninstall"; ours says what it removes. The plain one is created after the
# extra icons, so it is removed again at the end of the install.
set(korvat_uninstall_link "$SMPROGRAMS\\$STARTMENU_FOLDER\\Uninstall Korvat Firmware.lnk")
# Beside the window's entry: the documentation's folder, and a command prompt
# with the programs' folder on its PATH (whatever the PATH option), where
# korvat-flash works at once.
set(korvat_docs_link "$SMPROGRAMS\\$STARTMENU_FOLDER\\Korvat Firmware documentation.lnk")
set(korvat_prompt_link "$SMPROGRAMS\\$STARTMENU_FOLDER\\Korvat Firmware command prompt.lnk")
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "  CreateShortCut \"${korvat_uninstall_link}\" \"$INSTDIR\\Uninstall.exe\"
  CreateShortCut \"${korvat_docs_link}\" \"$INSTDIR\\doc\"
  CreateShortCut \"${korvat_prompt_link}\" \"$SYSDIR\\cmd.exe\" '/k set \"PATH=$INSTDIR\\bin;%PATH%\" && korvat-flash --version && echo korvat-flash --help lists what it does.'")
# The Programs list shows the size it is given (EstimatedSize, in KiB): what
# the folder holds once everything is in.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS
    "  Delete \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Uninstall.lnk\"
  \${GetSize} \"$INSTDIR\" \"/S=0K\" $0 $1 $2
  WriteRegDWORD SHCTX \"${korvat_uninstall_key}\" EstimatedSize $0
  !insertmacro KORVAT_PATH_INSTALL
  !insertmacro KORVAT_FOLDERS_INSTALL")
# The template runs these twice, after it has removed the install folder:
# the folders above it that the installer made go then (the second time
# finds nothing to do).
set(CPACK_NSIS_DELETE_ICONS_EXTRA
    "  Delete \"$SMPROGRAMS\\$MUI_TEMP\\Uninstall Korvat Firmware.lnk\"
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\Korvat Firmware documentation.lnk\"
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\Korvat Firmware command prompt.lnk\"
  !insertmacro KORVAT_FOLDERS_UNINSTALL")
# PATH first, while the uninstall key that says what was added is there. The
# template removes Software\Korvat\Korvat Firmware but not the vendor's key
# above it, which would stay behind empty; another Korvat product's entries
# keep it (/ifempty).
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
    "  !insertmacro KORVAT_PATH_UNINSTALL
  !insertmacro KORVAT_FOLDERS_READ
  DeleteRegKey SHCTX \"Software\\Korvat\\Korvat Firmware\"
  DeleteRegKey /ifempty SHCTX \"Software\\Korvat\"")
# The programs' icon and pictures made from it (cmake/KorvatWindowsArt.cmake)
# in place of NSIS's own.
set(CPACK_NSIS_MUI_ICON ${KORVAT_ICON})
set(CPACK_NSIS_MUI_UNIICON ${KORVAT_ICON})
set(CPACK_NSIS_MUI_HEADERIMAGE ${KORVAT_INSTALLER_HEADER_BMP})
set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${KORVAT_INSTALLER_WIZARD_BMP})
set(CPACK_NSIS_MUI_UNWELCOMEFINISHPAGE_BITMAP ${KORVAT_INSTALLER_WIZARD_BMP})
set(CPACK_STRIP_FILES ON)
# A 64-bit installer for the 64-bit programs (NSIS's default stub is 32-bit,
# which a 64-bit-only Wine cannot run either). Our name at the foot of every
# page, where NSIS's own would stand (CPACK_NSIS_BRANDING_TEXT always adds
# /TRIM..., which makensis refuses off Windows). The setup program's version
# information, which Explorer shows in its properties. Then the PATH work.
set(CPACK_NSIS_DEFINES "Target amd64-unicode
BrandingText \"Korvat Firmware 1V03\"
VIProductVersion ${PROJECT_VERSION}.0
VIFileVersion ${PROJECT_VERSION}.0
VIAddVersionKey ProductName \"Korvat Firmware 1V03\"
VIAddVersionKey ProductVersion ${PROJECT_VERSION}
VIAddVersionKey CompanyName Korvat
VIAddVersionKey FileDescription \"Korvat Firmware 1V03 setup\"
VIAddVersionKey FileVersion ${PROJECT_VERSION}
VIAddVersionKey OriginalFilename ${CPACK_PACKAGE_FILE_NAME}.exe
!define KORVAT_UNINSTALL_KEY \"${korvat_uninstall_key}\"
!include \"${PROJECT_SOURCE_DIR}/packaging/windows/installer-path.nsh\"
!include \"${PROJECT_SOURCE_DIR}/packaging/windows/installer-folders.nsh\"")
if(korvat_stand_in)
  string(APPEND CPACK_NSIS_DEFINES "
!define MUI_WELCOMEPAGE_TITLE \"Korvat Firmware 1V03: stand-in build for testing\"
!define MUI_WELCOMEPAGE_TEXT \"This copy carries a stand-in firmware for testing, not the Korvat device's own firmware. It is for trying the programs with the simulated device; do not give it to users of real devices.$\\r$\\n$\\r$\\nTo upgrade real devices, install a copy made with the device's firmware.$\\r$\\n$\\r$\\nClick Next to continue.\"")
endif()
# The README and docs\ in doc\, as in the source tree so that the README's
# links hold (the Start menu's documentation entry opens the folder).
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION doc)
file(GLOB korvat_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${korvat_docs} DESTINATION doc/docs)
# The bill of materials beside the programs: everything they compile in, as
# the Debian source packages it came from (CLI11's and nlohmann's headers
# are copies, SQLite's amalgamation is made from Debian's sqlite3 source
# package: cmake/KorvatSqliteWindows.cmake, libpq and OpenSSL are built from
# theirs: cmake/KorvatLibpqWindows.cmake), and the Windows libraries they
# import.
include(${CMAKE_CURRENT_LIST_DIR}/KorvatBom.cmake)
set(korvat_bom_programs korvat-firmware korvat_sim_d2xx)
set(korvat_bom_made_elsewhere
    COPY ${PROJECT_BINARY_DIR}/src/platform/nlohmann_json=${KORVAT_NLOHMANN_JSON_INCLUDE_DIR})
if(TARGET korvat-flash)
  list(APPEND korvat_bom_programs korvat-flash)
  file(READ ${KORVAT_SQLITE_CACHE_DIR}/amalgamation/VERSION korvat_sqlite_version)
  string(STRIP "${korvat_sqlite_version}" korvat_sqlite_version)
  list(APPEND korvat_bom_made_elsewhere
       ${PROJECT_BINARY_DIR}/src/cli/cli11=${KORVAT_CLI11_INCLUDE_DIR}
       SOURCE ${KORVAT_SQLITE_CACHE_DIR}/amalgamation=sqlite3=${korvat_sqlite_version})
  # The page's HTTP server, another SOURCE: cpp-httplib's header from its
  # source package (cmake/KorvatHttplibWindows.cmake).
  if(KORVAT_WITH_WEB)
    list(APPEND korvat_bom_made_elsewhere
         ${KORVAT_HTTPLIB_HEADER_DIR}=cpp-httplib=${KORVAT_HTTPLIB_DEBIAN_VERSION})
  endif()
  # libpq and OpenSSL, compiled in from Debian's source packages with line
  # tables under debian-source/PACKAGE (scripts/mingw-libpq).
  if(KORVAT_WITH_CENTRAL)
    file(STRINGS ${KORVAT_DEPENDENCY_DIR}/libpq/VERSION korvat_libpq_sources)
    foreach(line IN LISTS korvat_libpq_sources)
      string(REPLACE " " ";" line "${line}")
      list(GET line 0 package)
      list(GET line 1 version)
      list(APPEND korvat_bom_made_elsewhere SOURCE debian-source/${package}=${package}=${version})
    endforeach()
  endif()
endif()
korvat_install_bill_of_materials(KIND windows VERSION ${PROJECT_VERSION}
  DESTINATION ${CMAKE_INSTALL_BINDIR} PROGRAMS ${korvat_bom_programs} ${korvat_bom_made_elsewhere})
# Signed when the build is given a certificate (cmake/KorvatSigning.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/KorvatSigning.cmake)
string(APPEND CPACK_NSIS_DEFINES "
${KORVAT_NSIS_SIGNING}")
# NSIS keeps each file's date in the installer (and CPack writes its
# options page's file anew for every run): with SOURCE_DATE_EPOCH set at
# packaging time the installer keeps none, so that two builds of one commit
# make the same installer; the files then take the time they are installed.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/KorvatCPackTime.cmake)
# Installed for everyone, under Program Files (the 64-bit one).
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
include(CPack)
