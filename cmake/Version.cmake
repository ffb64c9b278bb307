# The project's version reaches the binaries from project(... VERSION) alone.
#
# ff_version_resource(target description): on Windows, a version resource
# (FileVersion, ProductVersion, ProductName, FileDescription,
# LegalCopyright) compiled into the target's DLL by mingw's windres.
# Elsewhere it does nothing: the Linux library keeps its plug-in name,
# without a versioned soname.
set(FF_LEGAL_COPYRIGHT "Copyright 2026 the fieldsfilter authors. Licensed under the Apache License, Version 2.0")

if(WIN32)
  enable_language(RC)
endif()

function(ff_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(FF_RC_NAME ${target})
  set(FF_RC_FILE ${target}.dll)
  set(FF_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
