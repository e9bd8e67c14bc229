# cmake -DOBJDUMP=... -DPROGRAM=... -P imports.cmake
# The shipped program must run on a fresh Windows: it may import only
# KERNEL32.dll and msvcrt.dll (user32.dll is loaded by name when needed).
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${dump}")
if(NOT imports STREQUAL "DLL Name: KERNEL32.dll;DLL Name: msvcrt.dll")
  message(FATAL_ERROR "${PROGRAM} imports: ${imports}")
endif()
message(STATUS "${PROGRAM} imports: ${imports}")
