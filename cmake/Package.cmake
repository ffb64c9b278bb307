# Release packages with CPack, laid out as `cmake --install` lays out a
# prefix and named after the project's version: on Linux a tarball and a
# Debian package, from the Windows cross build a zip. The `package` target
# (cpack) writes them into dist/ at the top of the source tree;
# scripts/release.sh makes every artefact, the Python ones included.
set(CPACK_PACKAGE_NAME fieldsfilter)
set(CPACK_PACKAGE_VENDOR "the fieldsfilter authors")
set(CPACK_PACKAGE_CONTACT "the fieldsfilter authors <fieldsfilter@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stream filter for fields files (mail message properties)")
set(CPACK_PACKAGE_DESCRIPTION "A plug-in library that lets a document-conversion host read fields\nfiles, with its C and header-only C++ API, a CMake package and\npkg-config files; and fieldsdump, which prints fields files as text,\nas the filter's calls or as JSON.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME fieldsfilter-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME fieldsfilter-${PROJECT_VERSION}-linux-x86_64)
  # The Debian package installs under /usr (CPack's default for it); its
  # dependencies are those of the binaries, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, cmake")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
# The tarball and the zip unpack into one folder named like the file.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

include(CPack)
