# Instrumented builds, applied to every target of the tree.
#
# FF_SANITIZE: a list of sanitizers, e.g. "address;undefined" or "thread".
#   Any finding fails the run: UBSan does not recover, ASan includes the
#   leak checker on Linux (run with ASAN_OPTIONS=detect_leaks=1).
# FF_COVERAGE: line and branch counters (gcc's --coverage, or clang's
#   source-based coverage), read by scripts/coverage.sh.
#
# Both are build-wide so that the filter, the test doubles and the tests
# carry the same instrumentation.
set(FF_SANITIZE "" CACHE STRING "Sanitizers for every target (address;undefined or thread)")
option(FF_COVERAGE "Instrument every target for line and branch coverage" OFF)

if(FF_SANITIZE)
  if("thread" IN_LIST FF_SANITIZE AND "address" IN_LIST FF_SANITIZE)
    message(FATAL_ERROR "FF_SANITIZE: thread and address cannot be combined")
  endif()
  list(JOIN FF_SANITIZE "," _ff_san)
  set(_ff_san_flags -fsanitize=${_ff_san} -fno-omit-frame-pointer -g)
  if("undefined" IN_LIST FF_SANITIZE)
    # A finding must fail the test, not print and go on.
    list(APPEND _ff_san_flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${_ff_san_flags})
  add_link_options(-fsanitize=${_ff_san})
  message(STATUS "fieldsfilter: sanitizers ${_ff_san}")
endif()

if(FF_COVERAGE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fprofile-instr-generate -fcoverage-mapping -O0 -g)
    add_link_options(-fprofile-instr-generate)
  else()
    # Atomic counters: the thread test runs instances on 16 threads at once.
    add_compile_options(--coverage -fprofile-update=atomic -O0 -g -fno-inline)
    add_link_options(--coverage)
  endif()
  message(STATUS "fieldsfilter: coverage instrumentation")
endif()
