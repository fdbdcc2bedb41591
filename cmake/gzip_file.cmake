# cmake -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip_file.cmake
# Compresses one file as Debian installs manual pages: gzip -9 without a name
# or time stamp in the header, so the result depends on the content alone.
cmake_minimum_required(VERSION 3.25)
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9 -n -c ${INPUT} OUTPUT_FILE ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
