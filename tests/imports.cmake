# cmake -DOBJDUMP=... -DPROGRAM=... [-DALLOWED=A.dll,B.dll] -P imports.cmake
# The shipped programs must run on a fresh Windows, so they import system
# DLLs only and are otherwise linked statically. The host may import only
# KERNEL32.dll and msvcrt.dll (user32.dll is loaded by name when needed);
# ALLOWED names the whole list for another program.
if(NOT DEFINED ALLOWED)
  set(ALLOWED KERNEL32.dll,msvcrt.dll)
endif()
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
list(TRANSFORM ALLOWED PREPEND "DLL Name: ")
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${dump}")
if(NOT imports STREQUAL ALLOWED)
  message(FATAL_ERROR "${PROGRAM} imports: ${imports}")
endif()
message(STATUS "${PROGRAM} imports: ${imports}")
