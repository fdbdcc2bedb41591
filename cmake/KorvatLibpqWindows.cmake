# libpq with TLS for the Windows build, which Debian ships no mingw-w64
# libpq for: OpenSSL 3.0 and libpq built from Debian's openssl and
# postgresql-15 source packages by scripts/mingw-libpq (fetched through apt,
# verified against the signed index), as static libraries that
# korvat-flash.exe carries, so that no DLL joins the installer and none is
# searched for. Built once at configure time and kept in
# KORVAT_DEPENDENCY_DIR, so a second configure (or a second tree given the
# same folder) is quick. Included once, by src/station.
set(KORVAT_DEPENDENCY_DIR ${PROJECT_BINARY_DIR}/dependencies CACHE PATH
    "Where scripts/mingw-libpq keeps libpq and OpenSSL for the Windows build")
set(KORVAT_LIBPQ_DIR ${KORVAT_DEPENDENCY_DIR}/libpq)
korvat_windows_dependency(mingw-libpq ${KORVAT_DEPENDENCY_DIR} ${KORVAT_LIBPQ_DIR}/VERSION
                          "libpq and OpenSSL")
file(STRINGS ${KORVAT_LIBPQ_DIR}/VERSION versions)
list(JOIN versions ", " shown)
message(STATUS "libpq for Windows: Debian's ${shown}, static")
# --version names libpq's upstream version, as pkg-config gives it on Linux
# (cmake/KorvatRelease.cmake).
string(REGEX REPLACE ".*postgresql-15 ([0-9.]+).*" "\\1" version "${versions}")
set(KORVAT_LIBPQ_VERSION ${version} CACHE INTERNAL "libpq's version (the Windows build's own)")

add_library(korvat_libpq INTERFACE)
target_include_directories(korvat_libpq SYSTEM INTERFACE ${KORVAT_LIBPQ_DIR}/include)
# libpq, then what it leans on: PostgreSQL's port and common code, OpenSSL,
# and the Windows libraries those import (sockets, SSPI, the certificate
# store, the profile folder where pgpass.conf lives).
set(lib ${KORVAT_LIBPQ_DIR}/lib)
target_link_libraries(korvat_libpq INTERFACE
  ${lib}/libpq.a ${lib}/libpgcommon_shlib.a ${lib}/libpgport_shlib.a
  ${lib}/libssl.a ${lib}/libcrypto.a
  ws2_32 secur32 crypt32 shell32 advapi32 user32)
