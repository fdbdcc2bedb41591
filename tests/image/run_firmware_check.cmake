# One case of the firmware check as the build runs it:
#   cmake -DTOOL=<korvat_check_firmware> -DFILE=<hex> -DEXIT=<code>
#         [-DMESSAGE=<regex>] -P run_firmware_check.cmake
# Fails unless the tool exits with EXIT and its standard error matches MESSAGE
# (or is empty, when MESSAGE is not given).
execute_process(COMMAND ${TOOL} ${FILE} RESULT_VARIABLE exit_code ERROR_VARIABLE err
                OUTPUT_VARIABLE out)
if(NOT exit_code STREQUAL EXIT)
  message(FATAL_ERROR "exit ${exit_code}, expected ${EXIT}; stderr: ${err}")
endif()
if(DEFINED MESSAGE)
  if(NOT err MATCHES "${MESSAGE}")
    message(FATAL_ERROR "stderr does not match '${MESSAGE}':\n${err}")
  endif()
elseif(NOT err STREQUAL "")
  message(FATAL_ERROR "expected no message, got: ${err}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "expected nothing on standard output, got: ${out}")
endif()
