# What a Windows build (cross-built with cmake/mingw-w64-x86_64.cmake) leaves
# out, and how its programs run under Wine. Included by the top-level
# CMakeLists before the options, so that the defaults below win.

# The Qt window has no Windows build here (the Windows window is a native
# Win32 one, built on its own); the libFuzzer targets need clang's Linux
# runtimes; the corpus replays read their corpus through Linux paths.
set(KORVAT_BUILD_GUI OFF CACHE BOOL "Build the Qt window")
option(KORVAT_BUILD_FUZZ_REPLAY "Build the fuzz corpus replays as tests" OFF)
# korvat-flash.exe and its tests (CLI11's headers only, copied into the build).
option(KORVAT_BUILD_CLI "Build korvat-flash.exe" ON)
if(KORVAT_BUILD_GUI)
  message(FATAL_ERROR "KORVAT_BUILD_GUI: the Qt window is not built for Windows")
endif()
if(KORVAT_FUZZ OR KORVAT_SANITIZE)
  message(FATAL_ERROR "KORVAT_FUZZ and KORVAT_SANITIZE need a Linux build")
endif()
message(STATUS "Windows build: skipping the Qt window (src/gui, tests/gui), the fuzz targets "
               "and corpus replays (tests/fuzz), korvat-devsim (a Linux program serving a "
               "pseudo-terminal; the Linux build's serves Wine a COM name), and the tests "
               "that need a pseudo-terminal, fork or korvat-devsim (each listed below)")
if(NOT KORVAT_BUILD_CLI)
  message(STATUS "Windows build: skipping korvat-flash.exe and its tests (KORVAT_BUILD_CLI=OFF)")
endif()

# Under Wine: one private prefix inside the build tree, created once, with
# Wine's debug output and its .NET and HTML engine prompts off.
if(CMAKE_CROSSCOMPILING)
  find_program(KORVAT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(KORVAT_WINE64 NAMES wine64 wine)
  find_program(KORVAT_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(KORVAT_WINESERVER NAMES wineserver)
  if(KORVAT_WINE64 AND KORVAT_WINESERVER)
    set(KORVAT_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix CACHE PATH
        "The Wine prefix the tests of this build run in")
    # Wine's own fonts (Debian's fonts-wine), which each prefix gets a copy of.
    set(KORVAT_WINE_FONTS /usr/share/wine/fonts CACHE PATH "Wine's own fonts")
    if(NOT EXISTS ${KORVAT_WINE_FONTS}/marlett.ttf)
      message(WARNING "No Wine fonts in ${KORVAT_WINE_FONTS} (scripts/setup windows installs "
                      "fonts-wine): windows under Wine get substitute fonts")
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run
                   @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
  else()
    message(WARNING "No Wine found: the Windows tests can be built but not run here")
  endif()
endif()

# korvat_windows_skip_test(<name> <reason>): a test this build leaves out,
# said out loud at configure time.
function(korvat_windows_skip_test name reason)
  message(STATUS "Windows build: not building ${name}: ${reason}")
endfunction()

# The programs' icon and the installer's pictures.
include(${CMAKE_CURRENT_LIST_DIR}/KorvatWindowsArt.cmake)

# korvat_windows_dependency(<script> <folder> <made> <what>): runs
# scripts/<script> <folder> at configure time unless <made> (a file it
# leaves there) exists already, so that what Debian ships no mingw-w64 build
# of is built once from Debian's source package and kept.
function(korvat_windows_dependency script folder made what)
  if(EXISTS ${made})
    return()
  endif()
  message(STATUS "Building ${what} from Debian's source packages (once)")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/${script} ${folder}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "No ${what} for the Windows build (scripts/${script} failed; "
                        "scripts/setup windows installs what it needs)")
  endif()
endfunction()
