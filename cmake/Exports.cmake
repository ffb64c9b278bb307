# The export list of cmake/exports.txt: read by the export checks, and
# turned into the Windows module-definition file and the ELF version
# script at configure time.

# Reads FILE: the exported names into NAMES_VAR, and "NAME=OTHER" for
# each name exported at another's address into ALIASES_VAR.
function(ff_read_exports file names_var aliases_var)
  file(STRINGS ${file} lines)
  set(names)
  set(aliases)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#.*)?$")
      continue()
    elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*)$")
      list(APPEND names ${CMAKE_MATCH_1})
      list(APPEND aliases "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)$")
      list(APPEND names ${CMAKE_MATCH_1})
    else()
      message(FATAL_ERROR "${file}: cannot read the line '${line}'")
    endif()
  endforeach()
  set(${names_var} ${names} PARENT_SCOPE)
  set(${aliases_var} ${aliases} PARENT_SCOPE)
endfunction()

# Writes DIR/fieldsfilter.def and DIR/fieldsfilter.map from FILE (each
# only when its content changes), and reconfigures when FILE changes.
function(ff_generate_export_files file dir)
  ff_read_exports(${file} names aliases)
  set(def "; Generated from cmake/exports.txt: the exports of fieldsfilter.dll, undecorated.\n")
  string(APPEND def "LIBRARY fieldsfilter.dll\nEXPORTS\n")
  set(map "/* Generated from cmake/exports.txt: the shared library exports exactly these. */\n{\n  global:\n")
  foreach(name IN LISTS names)
    set(line "${name}")
    foreach(alias IN LISTS aliases)
      if(alias MATCHES "^${name}=(.+)$")
        set(line "${name} = ${CMAKE_MATCH_1}")
      endif()
    endforeach()
    string(APPEND def "    ${line}\n")
    string(APPEND map "    ${name};\n")
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  file(CONFIGURE OUTPUT ${dir}/fieldsfilter.def CONTENT "${def}" @ONLY)
  file(CONFIGURE OUTPUT ${dir}/fieldsfilter.map CONTENT "${map}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()
