# Fails when the core library defines any writable data: everything the core keeps between calls
# belongs in the line a front end hands it, so that lines in one process never share state.
# Run as: cmake -DNM=<nm> -DLIBRARY=<libtorva_core.a> -P core_has_no_writable_data.cmake
#
# nm's classes b B d D (and C, common) are writable by where they live. V/v/u/W/w (weak and unique
# objects, such as inline variables and the statics of inline functions) are judged by their
# section. Read-only data (r R, or a weak object in .rodata) is fine.
foreach(variable NM LIBRARY)
  if(NOT ${variable})
    message(FATAL_ERROR "set ${variable}")
  endif()
endforeach()

execute_process(COMMAND ${NM} -C -f sysv ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

# Brackets (in "lib.a[file.o]") and semicolons would upset CMake's list splitting.
string(REPLACE "[" "<" listing "${listing}")
string(REPLACE "]" ">" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(member "")
set(functions_seen 0)
set(offenders "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Symbols from .*<(.*)>:")
    set(member "${CMAKE_MATCH_1}")
    continue()
  endif()
  # name | value | class | type | size | line | section
  if(NOT line MATCHES "^([^|]*)\\|[^|]*\\| *([^ |]) *\\|[^|]*\\|[^|]*\\|[^|]*\\| *(.*)$")
    continue()
  endif()
  string(STRIP "${CMAKE_MATCH_1}" name)
  set(class "${CMAKE_MATCH_2}")
  string(STRIP "${CMAKE_MATCH_3}" section)
  if(class STREQUAL "T")
    math(EXPR functions_seen "${functions_seen} + 1")
  endif()
  set(writable FALSE)
  if(class MATCHES "^[bBdDC]$")
    set(writable TRUE)
  elseif(class MATCHES "^[VvuWw]$" AND section MATCHES "^\\.(data|bss|tdata|tbss)")
    set(writable TRUE)
  endif()
  if(writable)
    list(APPEND offenders "  ${member}: ${class} ${name} (${section})")
  endif()
endforeach()

# A listing this script could not read must not pass for a clean one.
if(functions_seen EQUAL 0)
  message(FATAL_ERROR "no function found in the listing of ${LIBRARY}:\n${listing}")
endif()
if(offenders)
  list(JOIN offenders "\n" report)
  message(FATAL_ERROR "writable data in the core: state belongs in torva_line, and a constant table "
                      "that holds pointers is relocated data, so hold its texts in place:\n${report}")
endif()
message(STATUS "no writable data among the symbols of ${LIBRARY} (${functions_seen} functions)")
