# The project's warning set, applied per target. FF_WERROR (set by the CI
# stages, off for a user's build) makes every warning an error.
option(FF_WERROR "Treat warnings as errors" OFF)

function(ff_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion)
  if(FF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
