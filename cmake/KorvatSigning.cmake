# Authenticode for the Windows programs and the installer, with Debian's
# osslsigncode (packaging/windows/sign-authenticode): korvat-flash.exe and
# korvat-firmware.exe when they are installed (by cpack, or cmake --install),
# then, inside makensis, the uninstaller (!uninstfinalize) before it is
# packed into the installer, and the installer itself (!finalize).
#
# A maker gives the certificate here or in the environment at packaging
# time (KORVAT_SIGN_PKCS12, KORVAT_SIGN_PASSWORD_FILE or KORVAT_SIGN_PASSWORD,
# KORVAT_SIGN_TIMESTAMP_URL: the environment wins). The password itself is
# never a cache entry or an argument. Without a certificate every file is
# reported UNSIGNED as it is packed, and nothing else changes.
set(KORVAT_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file with the code-signing certificate and key (empty: unsigned programs)")
set(KORVAT_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the PKCS#12 file's password (or KORVAT_SIGN_PASSWORD in the environment)")
set(KORVAT_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signatures (empty: no time-stamp)")

set(KORVAT_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/sign-authenticode)
set(KORVAT_SIGN_CONFIG ${PROJECT_BINARY_DIR}/packaging/signing.conf)
# Shell assignments the script reads; paths and a URL, no secret.
set(signing_config "")
foreach(pair pkcs12:KORVAT_SIGN_PKCS12 password_file:KORVAT_SIGN_PASSWORD_FILE
             timestamp_url:KORVAT_SIGN_TIMESTAMP_URL)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 variable)
  string(REPLACE "'" "'\\''" value "${${variable}}")
  string(APPEND signing_config "default_${name}='${value}'\n")
endforeach()
file(WRITE ${KORVAT_SIGN_CONFIG} "${signing_config}")
if(KORVAT_SIGN_PKCS12 STREQUAL "" AND "$ENV{KORVAT_SIGN_PKCS12}" STREQUAL "")
  message(STATUS "Windows programs and installer: UNSIGNED (no code-signing certificate; "
                 "KORVAT_SIGN_PKCS12, docs/windows.md)")
else()
  find_program(KORVAT_OSSLSIGNCODE osslsigncode)
  if(NOT KORVAT_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing asked for, but no osslsigncode (scripts/setup windows)")
  endif()
  message(STATUS "Windows programs and installer: signed with the certificate in KORVAT_SIGN_PKCS12")
endif()

# The programs, once installed (and stripped, when cpack strips them).
foreach(program korvat-flash korvat-firmware)
  if(TARGET ${program})
    install(CODE "
      execute_process(COMMAND \"${KORVAT_SIGN_SCRIPT}\" \"${KORVAT_SIGN_CONFIG}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
        RESULT_VARIABLE signed)
      if(NOT signed EQUAL 0)
        message(FATAL_ERROR \"Signing $<TARGET_FILE_NAME:${program}> failed\")
      endif()")
  endif()
endforeach()

# The uninstaller, which makensis writes out before packing it, and the
# installer; a failed signature fails makensis.
set(KORVAT_NSIS_SIGNING
    "!uninstfinalize '\"${KORVAT_SIGN_SCRIPT}\" \"${KORVAT_SIGN_CONFIG}\" \"%1\"' = 0
!finalize '\"${KORVAT_SIGN_SCRIPT}\" \"${KORVAT_SIGN_CONFIG}\" \"%1\"' = 0")
