# SQLite for the Windows build, which Debian ships no mingw-w64 SQLite for:
# the amalgamation made from Debian's own sqlite3 source package by
# scripts/sqlite-amalgamation (fetched through apt, verified against the
# signed index), compiled here into a static library that korvat-flash.exe
# carries. The amalgamation is made once at configure time and kept in
# KORVAT_SQLITE_CACHE_DIR, so a second configure is quick.
if(TARGET korvat_sqlite3)
  return()
endif()
set(KORVAT_SQLITE_CACHE_DIR ${PROJECT_BINARY_DIR}/sqlite CACHE PATH
    "Where scripts/sqlite-amalgamation keeps SQLite's amalgamation for the Windows build")
set(amalgamation ${KORVAT_SQLITE_CACHE_DIR}/amalgamation)
korvat_windows_dependency(sqlite-amalgamation ${KORVAT_SQLITE_CACHE_DIR}
                          ${amalgamation}/sqlite3.c "SQLite's amalgamation")
file(READ ${amalgamation}/VERSION KORVAT_SQLITE_VERSION)
string(STRIP "${KORVAT_SQLITE_VERSION}" KORVAT_SQLITE_VERSION)
message(STATUS "SQLite for Windows: Debian's ${KORVAT_SQLITE_VERSION}, static")

add_library(korvat_sqlite3 STATIC ${amalgamation}/sqlite3.c)
target_include_directories(korvat_sqlite3 SYSTEM PUBLIC ${amalgamation})
# Several threads may use it (the station has one connection, but nothing
# should depend on that); no run-time extensions, nothing deprecated.
target_compile_definitions(korvat_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_OMIT_DEPRECATED
  SQLITE_DEFAULT_MEMSTATUS=0)
# Not this project's code: its warnings are SQLite's to judge.
target_compile_options(korvat_sqlite3 PRIVATE -w -O2 -g0)
