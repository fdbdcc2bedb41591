# Cross-building for 64-bit Windows on Debian with mingw-w64 (posix threads,
# so that std::thread and std::mutex work), tested under Wine.
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVAT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVAT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVAT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVAT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVAT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and the threads library linked in, so that a
# program needs no mingw DLL beside it (only FTD2XX.dll, which it loads
# itself).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine: tests (CTest, test discovery) and
# build-time helpers. The project replaces plain wine with a wrapper that
# gives Wine a private prefix in the build tree and keeps it quiet
# (cmake/KorvatWindows.cmake).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KORVAT_WINE wine)
  if(KORVAT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVAT_WINE})
  endif()
endif()
