cmake_minimum_required(VERSION 3.25)
# Reads a Windows DLL's export and import tables (objdump -p) and fails on
# any difference from what is allowed. Run as:
#   cmake -DLIBRARY=x.dll [-DOBJDUMP=...] -P CheckPeExports.cmake
# with
#   EXPECTED       an export list (cmake/exports.txt): the exact export
#                  names, each "NAME = OTHER" also at OTHER's address, or
#   EXPECTED_NAMES the exact names, separated by commas;
#   SAME_ADDRESS   names that must all be exported at one address;
#   ALLOWED        regular expressions of the import DLL names allowed
#                  (compared in upper case);
#   REQUIRED       DLL:function imports that must be present;
#   ONLY           DLL:function+function... : the only functions that may
#                  be imported from that DLL.
# Lists are separated by commas (a test command cannot carry semicolons).
# Every problem found is listed before the check fails.
include(${CMAKE_CURRENT_LIST_DIR}/Exports.cmake)
if(NOT OBJDUMP)
  find_program(OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
endif()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no such file: ${LIBRARY}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}: ${err}")
endif()

# objdump -p prints the export address table as
#   [   3] +base[   4] 13f0 Export RVA
# the names as
#   [   3] VwFreeProc          (index into the address table)
# and each import DLL as
#   DLL Name: KERNEL32.dll
# followed by its functions as "<vma> <hint> <name>" lines.
string(REPLACE ";" "\\;" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(section "")
set(names)
set(dlls)
set(problems)
foreach(line IN LISTS lines)
  if(line MATCHES "^Export Address Table -- ")
    set(section address_table)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section name_table)
  elseif(line MATCHES "^The Import Tables")
    set(section import_tables)
  elseif(line MATCHES "^The Export Tables")
    set(section export_tables)
  elseif(line MATCHES "^[A-Z]" AND NOT line MATCHES "^The ")
    set(section "")
  elseif(section STREQUAL "address_table" AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-fA-F]+) +(.+)$")
    set(eat_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    if(NOT CMAKE_MATCH_3 STREQUAL "Export RVA")
      list(APPEND problems "export address ${CMAKE_MATCH_1} is a ${CMAKE_MATCH_3}")
    endif()
  elseif(section STREQUAL "name_table" AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] (.+)$")
    set(name ${CMAKE_MATCH_2})
    list(APPEND names ${name})
    set(addr_${name} "${eat_${CMAKE_MATCH_1}}")
  elseif(section STREQUAL "import_tables" AND line MATCHES "^[ \t]*DLL Name: (.+)$")
    set(dll ${CMAKE_MATCH_1})
    string(TOUPPER "${dll}" dll)
    list(APPEND dlls ${dll})
    set(imports_${dll})
  elseif(section STREQUAL "import_tables" AND dll AND line MATCHES "^[ \t]*[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@?$]*)$")
    list(APPEND imports_${dll} ${CMAKE_MATCH_1})
  endif()
endforeach()

foreach(var EXPECTED_NAMES SAME_ADDRESS ALLOWED REQUIRED ONLY)
  string(REPLACE "," ";" ${var} "${${var}}")
endforeach()

# Exports: exactly the expected names.
set(aliases)
if(EXPECTED)
  ff_read_exports(${EXPECTED} EXPECTED_NAMES aliases)
endif()
set(expected ${EXPECTED_NAMES})
list(SORT expected)
list(SORT names)
set(missing ${expected})
if(names)
  list(REMOVE_ITEM missing ${names})
endif()
set(extra ${names})
if(expected)
  list(REMOVE_ITEM extra ${expected})
endif()
if(missing)
  list(JOIN missing " " m)
  list(APPEND problems "missing exports: ${m}")
endif()
if(extra)
  list(JOIN extra " " x)
  list(APPEND problems "extra exports: ${x}")
endif()

# Names that must be one routine.
if(SAME_ADDRESS)
  list(GET SAME_ADDRESS 0 first)
  foreach(name IN LISTS SAME_ADDRESS)
    if(NOT DEFINED addr_${name} OR NOT addr_${name} STREQUAL addr_${first})
      list(APPEND problems "${name} (at '${addr_${name}}') is not at ${first}'s address '${addr_${first}}'")
    endif()
  endforeach()
endif()

# Names the export list puts at another's address.
foreach(alias IN LISTS aliases)
  string(REPLACE "=" ";" pair "${alias}")
  list(GET pair 0 name)
  list(GET pair 1 target)
  if(NOT DEFINED addr_${name} OR NOT addr_${name} STREQUAL "${addr_${target}}")
    list(APPEND problems "${name} (at '${addr_${name}}') is not at ${target}'s address '${addr_${target}}'")
  endif()
endforeach()

# Imports: only from the allowed DLLs.
foreach(dll IN LISTS dlls)
  set(ok FALSE)
  foreach(pattern IN LISTS ALLOWED)
    string(TOUPPER "${pattern}" pattern)
    if(dll MATCHES "^${pattern}$")
      set(ok TRUE)
    endif()
  endforeach()
  if(NOT ok)
    list(JOIN imports_${dll} " " f)
    list(APPEND problems "unexpected import DLL ${dll} (${f})")
  endif()
endforeach()

foreach(entry IN LISTS REQUIRED)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 dll)
  list(GET parts 1 fn)
  string(TOUPPER "${dll}" dll)
  if(NOT fn IN_LIST imports_${dll})
    list(APPEND problems "${fn} is not imported from ${dll}")
  endif()
endforeach()

foreach(entry IN LISTS ONLY)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 dll)
  list(GET parts 1 fns)
  string(REPLACE "+" ";" fns "${fns}")
  string(TOUPPER "${dll}" dll)
  foreach(fn IN LISTS imports_${dll})
    if(NOT fn IN_LIST fns)
      list(APPEND problems "${fn} is imported from ${dll}, which should give only ${fns}")
    endif()
  endforeach()
endforeach()

get_filename_component(file ${LIBRARY} NAME)
if(problems)
  list(JOIN problems "\n  " p)
  message(FATAL_ERROR "${file}:\n  ${p}")
endif()
list(LENGTH names n)
list(JOIN dlls " " d)
message(STATUS "${file}: ${n} exports, as expected; imports from ${d}")
