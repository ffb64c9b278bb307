# Cross toolchain: Windows x86-64 with Debian's mingw-w64 compilers (the
# posix thread model, so that std::mutex and friends are available), and
# Wine to run the test executables.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FF_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(FF_MINGW_CXX NAMES ${FF_MINGW_TRIPLE}-g++-posix ${FF_MINGW_TRIPLE}-g++ REQUIRED)
find_program(FF_MINGW_CC NAMES ${FF_MINGW_TRIPLE}-gcc-posix ${FF_MINGW_TRIPLE}-gcc REQUIRED)
find_program(FF_MINGW_WINDRES NAMES ${FF_MINGW_TRIPLE}-windres REQUIRED)
find_program(FF_MINGW_OBJDUMP NAMES ${FF_MINGW_TRIPLE}-objdump)

set(CMAKE_C_COMPILER ${FF_MINGW_CC})
set(CMAKE_CXX_COMPILER ${FF_MINGW_CXX})
set(CMAKE_RC_COMPILER ${FF_MINGW_WINDRES})

# Look for headers and libraries of the target only in the cross
# environment; programs (the emulator, objdump) come from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${FF_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine. Debian's wine64 package ships the 64-bit loader as
# /usr/lib/wine/wine64; the `wine` package adds the launcher on PATH.
find_program(FF_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT FF_WINE)
  find_program(FF_WINE NAMES wine64 wine)
endif()

# Every test runs in a private Wine prefix inside the build tree, so that
# runs of different build trees and the user's own ~/.wine do not meet.
# WINEPREFIX may be set by the caller to share a prefix instead. No display
# is needed; Wine's own messages and the optional runtimes are switched off.
if(FF_WINE)
  if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
    set(FF_WINEPREFIX "$ENV{WINEPREFIX}" CACHE PATH "Wine prefix the tests run in")
  else()
    set(FF_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env
      WINEPREFIX=${FF_WINEPREFIX}
      WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml=
      DISPLAY=
      WINELOADER=${FF_WINE}
      ${FF_WINE})
endif()

# The stack protector on everything built for Windows, the filter's code
# included. The compiler's guard routines come from libssp.
set(CMAKE_C_FLAGS_INIT "-fstack-protector-strong")
set(CMAKE_CXX_FLAGS_INIT "-fstack-protector-strong")

# Executables (tests, tools) are linked fully static, so that they need no
# runtime DLL of the cross compiler beside them: they run under Wine, or
# on a Windows machine, with only fieldsfilter.dll and hostutil.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
