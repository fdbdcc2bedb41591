# cpp-httplib for the Windows build: Debian ships it as a Linux shared
# library with its header split off, but its source package carries the
# whole header-only httplib.h (with Winsock support). scripts/cpp-httplib-header
# takes it from the source package of the installed libcpp-httplib-dev's
# version, so both systems serve the page with one library (fetched through
# apt, verified against the signed index), once, and keeps it in
# KORVAT_HTTPLIB_CACHE_DIR by version.
if(TARGET korvat_httplib)
  return()
endif()
set(KORVAT_HTTPLIB_CACHE_DIR ${PROJECT_BINARY_DIR}/cpp-httplib CACHE PATH
    "Where scripts/cpp-httplib-header keeps cpp-httplib's header for the Windows build")
# The script finds the header it took before at once, and names its folder.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/cpp-httplib-header ${KORVAT_HTTPLIB_CACHE_DIR}
                OUTPUT_VARIABLE header OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0 OR NOT EXISTS ${header}/httplib.h)
  message(FATAL_ERROR "No cpp-httplib for the Windows build (scripts/cpp-httplib-header "
                      "failed; scripts/setup windows installs what it needs)")
endif()
file(READ ${header}/VERSION debian_version)
string(STRIP "${debian_version}" debian_version)
set(KORVAT_HTTPLIB_DEBIAN_VERSION ${debian_version} CACHE INTERNAL "cpp-httplib's Debian version")
set(KORVAT_HTTPLIB_HEADER_DIR ${header} CACHE INTERNAL "cpp-httplib's header for the Windows build")
# --version names the library as the Linux build does, by its own version.
file(STRINGS ${header}/httplib.h version_line REGEX "^#define CPPHTTPLIB_VERSION " LIMIT_COUNT 1)
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" version "${version_line}")
set(KORVAT_HTTPLIB_VERSION ${version} CACHE INTERNAL "cpp-httplib's version")
message(STATUS "cpp-httplib for Windows: Debian's ${KORVAT_HTTPLIB_DEBIAN_VERSION}, header-only")

add_library(korvat_httplib INTERFACE)
target_include_directories(korvat_httplib SYSTEM INTERFACE ${header})
# Waits with poll (WSAPoll there), as Debian builds it; Winsock is the
# system's own library.
target_compile_definitions(korvat_httplib INTERFACE CPPHTTPLIB_USE_POLL)
target_link_libraries(korvat_httplib INTERFACE ws2_32)
