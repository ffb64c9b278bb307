# Fails when a file of the filter's sources includes a header of a layer
# above its own. The layers, from the bottom up:
#   platform   the heaps, the host's utility library, the output routines
#   stream     the buffered reader
#   fields     lexer, tag and field tables, elements, content loop
#   interface  every export, the instance block and its stop bookkeeping
# A file may include from its own layer and those below, and the public
# headers. Every file under SOURCE_DIR but CMakeLists.txt must lie in one
# of the layers' folders. Run as:
#   cmake -DSOURCE_DIR=<src> -P CheckLayers.cmake
set(layers platform stream fields interface)
list(JOIN layers ", " layer_names)
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR '${SOURCE_DIR}' is no folder")
endif()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(SORT files)
set(faults)
set(checked 0)
foreach(file ${files})
  if(file STREQUAL "CMakeLists.txt")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" folder "${file}")
  list(FIND layers "${folder}" own)
  if(own LESS 0 OR file STREQUAL folder)
    list(APPEND faults "${file}: outside the layers' folders (${layer_names})")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^/\">]+)/([^\">]*)[\">]")
      list(FIND layers "${CMAKE_MATCH_1}" used)
      if(used GREATER own)
        list(APPEND faults
          "${file} includes \"${CMAKE_MATCH_1}/${CMAKE_MATCH_2}\": ${CMAKE_MATCH_1} lies above ${folder}")
      endif()
    endif()
  endforeach()
endforeach()
if(faults)
  list(LENGTH faults n)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "layer check: ${n} fault(s) in ${SOURCE_DIR}:\n  ${text}")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "layer check: no source file under ${SOURCE_DIR}")
endif()
message(STATUS "layer check: ${checked} files, every include looks down or sideways")
