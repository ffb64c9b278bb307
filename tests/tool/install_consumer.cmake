# Installs the build into a fresh prefix and uses only what is installed:
# a host built out of tree with find_package and with pkg-config, and the
# installed fieldsdump. Each must print the golden text of the example.
# Also checks that the host guide carries the example host verbatim.
# INSTRUMENT_FLAGS and INSTRUMENT_LINK_FLAGS (may be empty): the compiler
# and linker flags, and the linker's alone, of an instrumented build, which
# the hosts need to link its library.
foreach(v BUILD_DIR WORK_DIR CONSUMER_SOURCE EXAMPLE EXPECTED GUIDE C_COMPILER)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_output what)
  file(READ ${EXPECTED} want)
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "${what} printed something else than ${EXPECTED}:\n${out}")
  endif()
endfunction()

separate_arguments(instrument UNIX_COMMAND "${INSTRUMENT_FLAGS}")
separate_arguments(instrument_link UNIX_COMMAND "${INSTRUMENT_LINK_FLAGS}")

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# find_package(fieldsfilter) and the imported target.
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/cmake-build -G Ninja
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_C_FLAGS=${INSTRUMENT_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${INSTRUMENT_FLAGS} ${INSTRUMENT_LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/minimal_host ${EXAMPLE})
expect_output("the host built with find_package")

# pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pc_files ${prefix}/*/pkgconfig/fieldsfilter.pc ${prefix}/*/*/pkgconfig/fieldsfilter.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs fieldsfilter)
separate_arguments(flags UNIX_COMMAND "${out}")
run(${PKG_CONFIG} --variable=libdir fieldsfilter)
string(STRIP "${out}" libdir)
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${instrument} -o ${WORK_DIR}/pc_host
    ${CONSUMER_SOURCE}/minimal_host.c ${flags} ${instrument_link} -Wl,-rpath,${libdir})
run(${WORK_DIR}/pc_host ${EXAMPLE})
expect_output("the host built with pkg-config")

# The installed tool finds the installed library by itself.
run(${prefix}/bin/fieldsdump ${EXAMPLE})
expect_output("the installed fieldsdump")

# The guide shows the example host as it is.
file(READ ${CONSUMER_SOURCE}/minimal_host.c source)
file(READ ${GUIDE} guide)
string(FIND "${guide}" "${source}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${GUIDE} does not carry ${CONSUMER_SOURCE}/minimal_host.c verbatim")
endif()
message(STATUS "installed package used by two out-of-tree hosts and the tool")
