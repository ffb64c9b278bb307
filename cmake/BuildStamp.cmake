# The build date and time that VwGetInfo reports (ids 8 and 9), fixed when
# the project is configured. string(TIMESTAMP) honours SOURCE_DATE_EPOCH,
# so a build with it set is reproducible.
#
# The header goes to FF_STAMP_DIR, by default <build>/generated. The file
# also runs as a script (cmake -DFF_STAMP_DIR=<dir> -P BuildStamp.cmake),
# which is how the tests check the texts it produces.
if(NOT DEFINED FF_STAMP_DIR)
  set(FF_STAMP_DIR ${CMAKE_BINARY_DIR}/generated)
endif()
string(TIMESTAMP FF_STAMP_MONTH "%b" UTC)
string(TIMESTAMP FF_STAMP_DAY "%d" UTC)
string(TIMESTAMP FF_STAMP_YEAR "%Y" UTC)
string(TIMESTAMP FF_BUILD_TIME "%H:%M:%S" UTC)
# The day in two characters, a space before a single digit.
string(REGEX REPLACE "^0" " " FF_STAMP_DAY "${FF_STAMP_DAY}")
set(FF_BUILD_DATE "${FF_STAMP_MONTH} ${FF_STAMP_DAY} ${FF_STAMP_YEAR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_stamp.h.in ${FF_STAMP_DIR}/build_stamp.h @ONLY)
