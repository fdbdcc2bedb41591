# Read by cpack as it packs (CPACK_PROJECT_CONFIG_FILE): a packaging run
# with SOURCE_DATE_EPOCH set keeps no file dates in the NSIS installer
# (cmake/KorvatInstaller.cmake).
if(CPACK_GENERATOR STREQUAL "NSIS" AND DEFINED ENV{SOURCE_DATE_EPOCH})
  string(APPEND CPACK_NSIS_DEFINES "\nSetDateSave off")
endif()
