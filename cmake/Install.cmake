# Installation: the filter library, the stand-in utility library, the
# headers, the reference host, a CMake package (find_package(fieldsfilter)
# gives fieldsfilter::fieldsfilter and fieldsfilter::hostutil) and a
# pkg-config file for each library (fieldsfilter, fieldsfilter-hostutil).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FF_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/fieldsfilter)

# Installed, the libraries find each other beside themselves and the tool
# finds them in the library folder of its prefix.
if(NOT WIN32)
  file(RELATIVE_PATH _ff_lib_from_bin
    /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(fieldsfilter hostutil PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET fieldsdump)
    set_target_properties(fieldsdump PROPERTIES INSTALL_RPATH "$ORIGIN/${_ff_lib_from_bin}")
  endif()
endif()

# hostutil's header is <fieldsfilter/hostutil.h>: under `include` in the
# tree and installed (the filter's own sources also reach it from `src`).
set_target_properties(hostutil PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src;${PROJECT_SOURCE_DIR}/include>;$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
# The C++ API loads libraries with dlopen, which older C libraries keep in
# libdl.
if(CMAKE_DL_LIBS)
  target_link_libraries(fieldsfilter INTERFACE ${CMAKE_DL_LIBS})
endif()

install(TARGETS fieldsfilter hostutil EXPORT fieldsfilterTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/fieldsfilter.h
  ${PROJECT_SOURCE_DIR}/include/fieldsfilter.hpp
  ${PROJECT_SOURCE_DIR}/include/fieldsfilter_properties.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/fieldsfilter/hostutil.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fieldsfilter)
# The licence, README and guides: on Windows at the top of the folder, on
# Linux in share/doc/fieldsfilter; the guides in docs/ beside README.md,
# so that its links work as in the source tree.
if(WIN32)
  set(FF_INSTALL_DOCDIR .)
else()
  set(FF_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/fieldsfilter)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${FF_INSTALL_DOCDIR})
file(GLOB FF_GUIDES ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${FF_GUIDES} DESTINATION ${FF_INSTALL_DOCDIR}/docs)
if(WIN32)
  # The module-definition file generated from cmake/exports.txt, from which
  # an MSVC host makes its import library.
  install(FILES ${CMAKE_BINARY_DIR}/generated/fieldsfilter.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET fieldsdump)
  install(TARGETS fieldsdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT fieldsfilterTargets NAMESPACE fieldsfilter::
  DESTINATION ${FF_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/fieldsfilterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/fieldsfilterConfig.cmake
  INSTALL_DESTINATION ${FF_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/fieldsfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/fieldsfilterConfig.cmake
  ${CMAKE_BINARY_DIR}/package/fieldsfilterConfigVersion.cmake
  DESTINATION ${FF_INSTALL_CMAKEDIR})

# The .pc file finds its prefix from where it lies, so that
# `cmake --install --prefix` anywhere gives a usable file.
file(RELATIVE_PATH FF_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" FF_PC_TO_PREFIX "${FF_PC_TO_PREFIX}")
foreach(pc fieldsfilter fieldsfilter-hostutil)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
